#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>

#include <string>

namespace Platform {

// The JACK client library, loaded at run time: the program starts and runs
// where JACK is not installed, and only a choice of JACK needs it. One table
// of the calls used here, filled once per process and never unloaded (JACK's
// own threads may still run code of it while the process ends).
struct JackLibrary {
    decltype(&::jack_client_open) client_open = nullptr;
    decltype(&::jack_client_close) client_close = nullptr;
    decltype(&::jack_get_client_name) get_client_name = nullptr;
    decltype(&::jack_activate) activate = nullptr;
    decltype(&::jack_deactivate) deactivate = nullptr;
    decltype(&::jack_on_shutdown) on_shutdown = nullptr;
    decltype(&::jack_set_process_callback) set_process_callback = nullptr;
    decltype(&::jack_set_port_registration_callback) set_port_registration_callback = nullptr;
    decltype(&::jack_set_port_rename_callback) set_port_rename_callback = nullptr;
    decltype(&::jack_set_client_registration_callback) set_client_registration_callback = nullptr;
    decltype(&::jack_set_xrun_callback) set_xrun_callback = nullptr;
    decltype(&::jack_get_buffer_size) get_buffer_size = nullptr;
    decltype(&::jack_get_sample_rate) get_sample_rate = nullptr;
    decltype(&::jack_client_thread_id) client_thread_id = nullptr;
    decltype(&::jack_port_register) port_register = nullptr;
    decltype(&::jack_port_unregister) port_unregister = nullptr;
    decltype(&::jack_port_get_buffer) port_get_buffer = nullptr;
    decltype(&::jack_port_uuid) port_uuid = nullptr;
    decltype(&::jack_port_name) port_name = nullptr;
    decltype(&::jack_port_short_name) port_short_name = nullptr;
    decltype(&::jack_port_flags) port_flags = nullptr;
    decltype(&::jack_port_is_mine) port_is_mine = nullptr;
    decltype(&::jack_port_connected) port_connected = nullptr;
    decltype(&::jack_port_by_name) port_by_name = nullptr;
    decltype(&::jack_port_name_size) port_name_size = nullptr;
    decltype(&::jack_get_ports) get_ports = nullptr;
    decltype(&::jack_free) free = nullptr;
    decltype(&::jack_connect) connect = nullptr;
    decltype(&::jack_disconnect) disconnect = nullptr;
    decltype(&::jack_last_frame_time) last_frame_time = nullptr;
    decltype(&::jack_frames_since_cycle_start) frames_since_cycle_start = nullptr;
    decltype(&::jack_set_error_function) set_error_function = nullptr;
    decltype(&::jack_set_info_function) set_info_function = nullptr;
    decltype(&::jack_midi_get_event_count) midi_get_event_count = nullptr;
    decltype(&::jack_midi_event_get) midi_event_get = nullptr;
    decltype(&::jack_midi_clear_buffer) midi_clear_buffer = nullptr;
    decltype(&::jack_midi_event_reserve) midi_event_reserve = nullptr;
    // Optional: null where the library lacks it.
    decltype(&::jack_port_type_get_buffer_size) port_type_get_buffer_size = nullptr;

    static constexpr const char* kFileName = "libjack.so.0";

    // The library of this process, loaded at the first call; null, with the
    // reason, when it cannot be loaded or lacks a call. JACK's own messages
    // (it prints them by itself otherwise) go to the developer trace, the
    // last error kept for lastError.
    static const JackLibrary* load(std::string& whyNot);
    // The same from another file, for a test of a missing library; not cached.
    static const JackLibrary* loadFrom(const char* fileName, std::string& whyNot);

    // JACK's most recent error message ("" when none since the last call).
    static std::string takeLastError();
};

} // namespace Platform
