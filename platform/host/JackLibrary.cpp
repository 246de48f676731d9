#include "platform/host/JackLibrary.h"

#include "foundation/Trace.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>

namespace Platform {

namespace {

// JACK reports from threads of its own, also while a client closes and while
// the process ends: the text is kept in place, with no allocation and
// nothing to destroy.
std::mutex lastErrorLock;
char lastErrorText[512] = {};

void keepError(const char* text)
{
    Tr::trace(2, "JACK: %s", text);
    std::lock_guard<std::mutex> guard(lastErrorLock);
    std::snprintf(lastErrorText, sizeof lastErrorText, "%s", text != nullptr ? text : "");
}

void traceInfo(const char* text)
{
    Tr::trace(3, "JACK: %s", text);
}

// Finds one call; notes its name in `missing` when the library lacks it.
template <typename Function>
void bind(void* library, const char* name, Function& slot, std::string& missing)
{
    slot = reinterpret_cast<Function>(dlsym(library, name));
    if (slot == nullptr)
        missing += missing.empty() ? name : std::string(", ") + name;
}

} // namespace

const JackLibrary* JackLibrary::load(std::string& whyNot)
{
    static std::string failure;
    static const JackLibrary* const library = loadFrom(kFileName, failure);
    whyNot = failure;
    return library;
}

const JackLibrary* JackLibrary::loadFrom(const char* fileName, std::string& whyNot)
{
    void* handle = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        whyNot = std::string("no JACK library installed (") + (error != nullptr ? error : fileName) + ")";
        return nullptr;
    }
    auto* table = new JackLibrary;
    std::string missing;
    bind(handle, "jack_client_open", table->client_open, missing);
    bind(handle, "jack_client_close", table->client_close, missing);
    bind(handle, "jack_get_client_name", table->get_client_name, missing);
    bind(handle, "jack_activate", table->activate, missing);
    bind(handle, "jack_deactivate", table->deactivate, missing);
    bind(handle, "jack_on_shutdown", table->on_shutdown, missing);
    bind(handle, "jack_set_process_callback", table->set_process_callback, missing);
    bind(handle, "jack_set_port_registration_callback", table->set_port_registration_callback, missing);
    bind(handle, "jack_set_port_rename_callback", table->set_port_rename_callback, missing);
    bind(handle, "jack_set_client_registration_callback", table->set_client_registration_callback, missing);
    bind(handle, "jack_set_xrun_callback", table->set_xrun_callback, missing);
    bind(handle, "jack_get_buffer_size", table->get_buffer_size, missing);
    bind(handle, "jack_get_sample_rate", table->get_sample_rate, missing);
    bind(handle, "jack_client_thread_id", table->client_thread_id, missing);
    bind(handle, "jack_port_register", table->port_register, missing);
    bind(handle, "jack_port_unregister", table->port_unregister, missing);
    bind(handle, "jack_port_get_buffer", table->port_get_buffer, missing);
    bind(handle, "jack_port_uuid", table->port_uuid, missing);
    bind(handle, "jack_port_name", table->port_name, missing);
    bind(handle, "jack_port_short_name", table->port_short_name, missing);
    bind(handle, "jack_port_flags", table->port_flags, missing);
    bind(handle, "jack_port_is_mine", table->port_is_mine, missing);
    bind(handle, "jack_port_connected", table->port_connected, missing);
    bind(handle, "jack_port_by_name", table->port_by_name, missing);
    bind(handle, "jack_port_name_size", table->port_name_size, missing);
    bind(handle, "jack_get_ports", table->get_ports, missing);
    bind(handle, "jack_free", table->free, missing);
    bind(handle, "jack_connect", table->connect, missing);
    bind(handle, "jack_disconnect", table->disconnect, missing);
    bind(handle, "jack_last_frame_time", table->last_frame_time, missing);
    bind(handle, "jack_frames_since_cycle_start", table->frames_since_cycle_start, missing);
    bind(handle, "jack_set_error_function", table->set_error_function, missing);
    bind(handle, "jack_set_info_function", table->set_info_function, missing);
    bind(handle, "jack_midi_get_event_count", table->midi_get_event_count, missing);
    bind(handle, "jack_midi_event_get", table->midi_event_get, missing);
    bind(handle, "jack_midi_clear_buffer", table->midi_clear_buffer, missing);
    bind(handle, "jack_midi_event_reserve", table->midi_event_reserve, missing);
    std::string optional;
    bind(handle, "jack_port_type_get_buffer_size", table->port_type_get_buffer_size, optional);
    if (!missing.empty()) {
        whyNot = std::string("the JACK library ") + fileName + " lacks " + missing;
        delete table;
        dlclose(handle);
        return nullptr;
    }
    // Quiet by default: a program that only looks for a server must not
    // print JACK's complaint that none runs.
    table->set_error_function(&keepError);
    table->set_info_function(&traceInfo);
    return table;
}

std::string JackLibrary::takeLastError()
{
    std::lock_guard<std::mutex> guard(lastErrorLock);
    std::string text(lastErrorText);
    lastErrorText[0] = '\0';
    return text;
}

} // namespace Platform

#if defined(__SANITIZE_ADDRESS__)
// The metadata database (Berkeley DB) of JACK's client library keeps memory
// it does not free when two processes open the database at once; none of it
// is this program's to free. PipeWire's JACK library keeps objects of a
// client that is closed after its server went away.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdb-\nleak:pipewire-0.3/jack/libjack.so\n";
}
#endif

#if defined(__SANITIZE_THREAD__)
// PipeWire's JACK library and PipeWire hand buffers between their threads
// (and the server) through shared memory and event descriptors, which the
// race detector cannot see.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:pipewire-0.3/jack/libjack.so\nrace:libpipewire-0.3.so\n";
}
#endif
