# Changes to the packaged GUI toolkit that let an idle program sleep. The
# toolkit's modules are compiled into our own static library (app/), so the
# two modules concerned are copied into the build folder, changed there and
# compiled from the copy; the package stays as installed. Each change names
# the exact text it replaces: configuring fails when a toolkit update moved
# it, instead of building without the change.
#
# - The timer thread woke ten times a second with no timer to run; it now
#   sleeps until a timer is due or one is started.
# - Every native window painted through a timer at the display's refresh rate
#   (60 to 100 wake-ups a second per window, shown or hidden, forever); that
#   timer now runs only while something waits to be painted or shown, plus one
#   tick that lets the kept back buffer go.
# - The desktop looked where the pointer was every 100 ms for as long as any
#   text editor existed (each one listens to the mouse globally), to tell
#   global listeners of moves outside the program's windows. It now looks
#   only until the pointer rests; the next mouse event in a window of the
#   program starts it again.
# - The watch over which window is active looked again every 1.7 s for as
#   long as any window existed (the pauses between its looks grow from 10 ms
#   after each focus change). It now stops once they have grown to their
#   longest; a focus change, or a window added or removed, starts it again.
# - The message loop woke every 2 s with nothing to do (its wait's limit);
#   it now sleeps until one of its descriptors is readable. Its descriptors
#   are registered on the message thread alone, which is not waiting then
#   (the wait holds the lock that a registration takes).
# - While a box waited for an answer, its loop ran the message loop in 20 ms
#   slices that looked for messages every millisecond (about 700 wake-ups a
#   second). A box's loop now sleeps until a message or event comes and looks
#   whether the box is done after each; a slice of the message loop sleeps
#   until one comes or the slice ends.

# Replaces the one occurrence of `old` in the file's text by `new`.
function(vnx_toolkit_replace text_var file old new)
  string(FIND "${${text_var}}" "${old}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "GUI toolkit: ${file} no longer holds the text to change:\n${old}")
  endif()
  string(REPLACE "${old}" "${new}" changed "${${text_var}}")
  set(${text_var} "${changed}" PARENT_SCOPE)
endfunction()

# Copies a module into the staging folder and points its target at the copy
# that the build compiles.
function(vnx_toolkit_copy_module module staging_root copy_root)
  file(COPY "${JUCE_MODULES_DIR}/${module}" DESTINATION "${staging_root}")
  get_target_property(sources ${module} INTERFACE_SOURCES)
  list(TRANSFORM sources REPLACE "^${JUCE_MODULES_DIR}/${module}/" "${copy_root}/${module}/")
  set_target_properties(${module} PROPERTIES INTERFACE_SOURCES "${sources}")
endfunction()

# Brings the staged copy over to the compiled one, touching only files whose
# text changed: configuring again (the test command does at every run) then
# compiles nothing of the toolkit anew.
function(vnx_toolkit_sync staging_root copy_root)
  file(GLOB_RECURSE staged RELATIVE "${staging_root}" "${staging_root}/*")
  foreach(path IN LISTS staged)
    get_filename_component(folder "${copy_root}/${path}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    file(COPY_FILE "${staging_root}/${path}" "${copy_root}/${path}" ONLY_IF_DIFFERENT)
  endforeach()
  file(GLOB_RECURSE compiled RELATIVE "${copy_root}" "${copy_root}/*")
  foreach(path IN LISTS compiled)
    if(NOT EXISTS "${staging_root}/${path}")
      file(REMOVE "${copy_root}/${path}")
    endif()
  endforeach()
endfunction()

function(vnx_patch_toolkit)
  set(compiled "${CMAKE_BINARY_DIR}/toolkit")
  set(root "${CMAKE_BINARY_DIR}/toolkit-staging")
  file(REMOVE_RECURSE "${root}")
  vnx_toolkit_copy_module(juce_events "${root}" "${compiled}")
  vnx_toolkit_copy_module(juce_gui_basics "${root}" "${compiled}")

  # The timer thread.
  set(file "${root}/juce_events/timers/juce_Timer.cpp")
  file(READ "${file}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  vnx_toolkit_replace(text "${file}" [=[
    using LockType = CriticalSection; // (mysteriously, using a SpinLock here causes problems on some XP machines..)
]=] [=[
    using LockType = CriticalSection; // (mysteriously, using a SpinLock here causes problems on some XP machines..)
    static constexpr int noTimers = std::numeric_limits<int>::max();
]=])
  vnx_toolkit_replace(text "${file}" [=[
            // don't wait for too long because running this loop also helps keep the
            // Time::getApproximateMillisecondTimer value stay up-to-date
            wait (jlimit (1, 100, timeUntilFirstTimer));
]=] [=[
            // Sleeps until the first timer is due; without timers until one is
            // started (starting a timer or bringing one forward wakes the thread).
            wait (timeUntilFirstTimer == noTimers ? -1 : jmax (1, timeUntilFirstTimer));
]=])
  vnx_toolkit_replace(text "${file}" [=[
        if (timers.empty())
            return 1000;
]=] [=[
        if (timers.empty())
            return noTimers;
]=])
  file(WRITE "${file}" "${text}")

  # The message loop's wait.
  set(file "${root}/juce_events/native/juce_linux_Messaging.cpp")
  file(READ "${file}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  vnx_toolkit_replace(text "${file}" [=[
            runLoop->sleepUntilNextEvent (2000);
]=] [=[
            // Every wake-up comes through a descriptor: posted messages, the
            // display, the program's own (its quit signals among them).
            runLoop->sleepUntilNextEvent (-1);
]=])
  vnx_toolkit_replace(text "${file}" [=[
//==============================================================================
void LinuxEventLoop::registerFdCallback (int fd, std::function<void (int)> readCallback, short eventMask)
]=] [=[
// Sleeps until a descriptor of the loop is readable or the time has passed.
void sleepUntilNextEventOnSystemQueue (int timeoutMs)
{
    if (auto* runLoop = InternalRunLoop::getInstanceWithoutCreating())
        runLoop->sleepUntilNextEvent (timeoutMs);
}

//==============================================================================
void LinuxEventLoop::registerFdCallback (int fd, std::function<void (int)> readCallback, short eventMask)
]=])
  file(WRITE "${file}" "${text}")

  # A slice of the message loop.
  set(file "${root}/juce_events/messages/juce_MessageManager.cpp")
  file(READ "${file}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  vnx_toolkit_replace(text "${file}" [=[
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
]=] [=[
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
void sleepUntilNextEventOnSystemQueue (int timeoutMs);
]=])
  vnx_toolkit_replace(text "${file}" [=[
            if (! dispatchNextMessageOnSystemQueue (millisecondsToRunFor >= 0))
                Thread::sleep (1);
]=] [=[
            // Nothing waiting: sleeps until something comes or the slice ends.
            if (! dispatchNextMessageOnSystemQueue (millisecondsToRunFor >= 0))
                sleepUntilNextEventOnSystemQueue (millisecondsToRunFor >= 0
                                                      ? (int) jlimit ((int64) 1, (int64) millisecondsToRunFor,
                                                                      endTime - Time::currentTimeMillis())
                                                      : 1);
]=])
  file(WRITE "${file}" "${text}")

  # The loop of a box that waits for its answer.
  set(file "${root}/juce_gui_basics/components/juce_ModalComponentManager.cpp")
  file(READ "${file}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  vnx_toolkit_replace(text "${file}" [=[
            while (! finished)
            {
                if  (! MessageManager::getInstance()->runDispatchLoopUntil (20))
                    break;
            }
]=] [=[
            // Sleeps until a message or event comes, and looks after each.
            while (! finished && ! MessageManager::getInstance()->hasStopMessageBeenSent())
                dispatchNextMessageOnSystemQueue (false);
]=])
  vnx_toolkit_replace(text "${file}" [=[
int ModalComponentManager::runEventLoopForCurrentComponent()
]=] [=[
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);

int ModalComponentManager::runEventLoopForCurrentComponent()
]=])
  file(WRITE "${file}" "${text}")

  # The paint timer of each native window.
  set(file "${root}/juce_gui_basics/native/juce_linux_Windowing.cpp")
  file(READ "${file}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  vnx_toolkit_replace(text "${file}" [=[
        if (repainter != nullptr)
            repainter->repaint (area.getIntersection (bounds.withZeroOrigin()));
    }
]=] [=[
        if (repainter != nullptr)
            repainter->repaint (area.getIntersection (bounds.withZeroOrigin()));

        // The paint timer sleeps while nothing waits to be painted.
        wakeVBlankTimer();
    }
]=])
  vnx_toolkit_replace(text "${file}" [=[
            if (! regionsNeedingRepaint.isEmpty())
                performAnyPendingRepaintsNow();
            else if (Time::getApproximateMillisecondCounter() > lastTimeImageUsed + 3000)
                image = Image();
        }
]=] [=[
            if (! regionsNeedingRepaint.isEmpty())
                performAnyPendingRepaintsNow();
            else if (Time::getApproximateMillisecondCounter() > lastTimeImageUsed + 3000)
                image = Image();
        }

        // Milliseconds until the paint timer has work again: 0 while regions wait
        // to be painted or shown, the time until the kept back buffer is let go,
        // -1 when there is nothing to do.
        int millisecondsUntilWork() const
        {
            if (! regionsNeedingRepaint.isEmpty()
                || XWindowSystem::getInstance()->getNumPaintsPendingForWindow (peer.windowH) > 0)
                return 0;

            if (image.isNull())
                return -1;

            const auto sinceUsed = (int) (Time::getMillisecondCounter() - lastTimeImageUsed);
            return jmax (1, 3001 - sinceUsed);
        }
]=])
  vnx_toolkit_replace(text "${file}" [=[
        if (repainter != nullptr)
            repainter->dispatchDeferredRepaints();
    }
]=] [=[
        if (repainter != nullptr)
            repainter->dispatchDeferredRepaints();

        // With nothing to paint the timer stops, or waits once for the back
        // buffer's release; a repaint brings back the display's rate.
        if (repainter != nullptr && vBlankListeners.isEmpty())
        {
            const auto untilWork = repainter->millisecondsUntilWork();

            if (untilWork < 0)
                vBlankManager.stopTimer();
            else if (untilWork > vBlankIntervalMs)
                vBlankManager.startTimer (untilWork);
            else
                wakeVBlankTimer();
        }
    }

    void wakeVBlankTimer()
    {
        if (vBlankManager.getTimerInterval() != vBlankIntervalMs)
            vBlankManager.startTimer (vBlankIntervalMs);
    }
]=])
  vnx_toolkit_replace(text "${file}" [=[
            if (vBlankManager.getTimerInterval() != frequencyToUse)
                vBlankManager.startTimerHz (frequencyToUse);
]=] [=[
            vBlankIntervalMs = jmax (1, 1000 / frequencyToUse);

            if (vBlankManager.getTimerInterval() != vBlankIntervalMs)
                vBlankManager.startTimer (vBlankIntervalMs);
]=])
  vnx_toolkit_replace(text "${file}" [=[
    LinuxVBlankManager vBlankManager { [this]() { onVBlank(); } };
]=] [=[
    LinuxVBlankManager vBlankManager { [this]() { onVBlank(); } };
    int vBlankIntervalMs = 10;
]=])
  file(WRITE "${file}" "${text}")

  # The desktop's pointer watch.
  set(file "${root}/juce_gui_basics/desktop/juce_Desktop.cpp")
  file(READ "${file}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  vnx_toolkit_replace(text "${file}" [=[
    if (lastFakeMouseMove != getMousePositionFloat())
        sendMouseMove();
]=] [=[
    if (lastFakeMouseMove != getMousePositionFloat())
        sendMouseMove();
    else
        stopTimer();  // the pointer rests: no more looking until the next mouse event
]=])
  file(WRITE "${file}" "${text}")

  # The watch over the active window.
  set(file "${root}/juce_gui_basics/windows/juce_TopLevelWindow.cpp")
  file(READ "${file}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  vnx_toolkit_replace(text "${file}" [=[
    void timerCallback() override
    {
        checkFocus();
    }
]=] [=[
    void timerCallback() override
    {
        // At the longest pause the looks stop; the next focus change, or a
        // window added or removed, starts them again.
        const bool longestPause = getTimerInterval() >= 1731;
        checkFocus();

        if (longestPause && getTimerInterval() >= 1731)
            stopTimer();
    }
]=])
  file(WRITE "${file}" "${text}")

  vnx_toolkit_sync("${root}" "${compiled}")
endfunction()
