/*
 * Draws the main window's background, turns left-button drags into window moves, and brings button
 * updates and repaints requested elsewhere to the message thread. A press stores the window's
 * corner, each drag and the release add the mouse's screen offset to it, and kNoDrag in dragStartX
 * means that no drag is under way. A request sets its flag and then triggers the async update,
 * which clears the flag as it serves it.
 */
#include "app/ZContentBase.h"

#include "app/ImageResources.h"
#include "app/ZWindow.h"

namespace Tr {

ZContentBase::ZContentBase() = default;

ZContentBase::~ZContentBase()
{
    // The pointer turns null by itself when the window is deleted first.
    if (listenedWindow != nullptr)
        listenedWindow->removeMouseListener(this);
}

void ZContentBase::buildGui()
{
    background = loadImage("background.png");
    if (background.isValid()) {
        width = background.getWidth();
        height = background.getHeight();
    }
    // The window's frame and title bar move the window like the panel does.
    if (ZWindow* window = ZWindow::getMainWindow()) {
        // False leaves out the window's child components; with true the panel would get its own
        // clicks twice.
        window->addMouseListener(this, false);
        listenedWindow = window;
    }
}

bool ZContentBase::start()
{
    return true;
}

void ZContentBase::setActive(bool)
{
    active = true;
}

bool ZContentBase::setupVisibility()
{
    if (startMinimised) {
        if (ZWindow* window = ZWindow::getMainWindow())
            window->setWindowMinimised(true);
    }
    return true;
}

void ZContentBase::paint(juce::Graphics& g)
{
    if (background.isValid())
        g.drawImageAt(background, 0, 0);
}

void ZContentBase::moveWindowBy(juce::Point<int> screenOffset)
{
    ZWindow* window = ZWindow::getMainWindow();
    if (window == nullptr || dragStartX == kNoDrag)
        return;
    // The offset counts from the press, not from the last move: a window picked up at (200, 100)
    // goes to (215, 95) once the mouse is 15 right and 5 up.
    window->setTopLeftPosition(dragStartX + screenOffset.x, dragStartY + screenOffset.y);
}

void ZContentBase::mouseDown(const juce::MouseEvent& event)
{
    if (!event.mods.isLeftButtonDown())
        return;
    if (ZWindow* window = ZWindow::getMainWindow()) {
        dragStartX = window->getX();
        dragStartY = window->getY();
    }
}

void ZContentBase::mouseDrag(const juce::MouseEvent& event)
{
    // Screen positions: the panel moves with the window, its own coordinates would follow it.
    moveWindowBy((event.getScreenPosition() - event.getMouseDownScreenPosition()));
}

void ZContentBase::mouseUp(const juce::MouseEvent& event)
{
    moveWindowBy((event.getScreenPosition() - event.getMouseDownScreenPosition()));
    if (event.mods.isLeftButtonDown()) {
        dragStartX = kNoDrag;
        dragStartY = kNoDrag;
    }
}

void ZContentBase::mouseDoubleClick(const juce::MouseEvent& event)
{
    ZWindow* window = ZWindow::getMainWindow();
    if (window == nullptr || event.eventComponent != window || !event.mods.isLeftButtonDown() ||
        event.mods.isRightButtonDown())
        return;
    // A native title bar lies above the content, at negative y. For the toolkit's own bar the
    // lowest 4 pixels never count, however low the window is.
    const bool onTitleBar = window->isUsingNativeTitleBar()
                                ? event.y < 0
                                : event.y < std::min(window->getHeight() - 4, window->getTitleBarHeight());
    if (onTitleBar)
        window->setWindowMinimised(true);
}

void ZContentBase::handleAsyncUpdate()
{
    if (buttonUpdatePending.exchange(false))
        updateButtonStates();
    if (repaintPending.exchange(false))
        repaint();
}

void ZContentBase::requestButtonUpdate()
{
    // Flag first: a callback running between the two steps would otherwise find nothing to do.
    buttonUpdatePending.store(true);
    triggerAsyncUpdate();
}

void ZContentBase::requestRepaint()
{
    repaintPending.store(true);
    triggerAsyncUpdate();
}

} // namespace Tr
