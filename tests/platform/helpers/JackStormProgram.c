/* Another program on the JACK server, for the hot-plug storm tests: a process
 * with one client of its own, as the programs around the tested one are.
 *
 *   JackStormProgram spares <client name>   registers and unregisters ports
 *                                           again and again
 *   JackStormProgram passing <client name>  holds a MIDI input "in" and an
 *                                           output "out"
 *
 * Both run until SIGTERM (or until their parent or the server goes), then
 * close their client and exit 0. The server is JACK_DEFAULT_SERVER's. One
 * client per process: several clients that open and close in one process
 * share JACK's per-process state, which a closing client can take down for
 * the others. */
#include <jack/jack.h>
#include <jack/midiport.h>

#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

/* SIGTERM is blocked in every thread and taken by the main one: the end
 * comes as a pending signal, from the test or from the server's going. */
static sigset_t term;

static void onShutdown(void* unused)
{
    (void)unused;
    kill(getpid(), SIGTERM);
}

/* Waits that long for the end; whether it came. */
static int endsWithin(long ms)
{
    struct timespec limit = {ms / 1000, (ms % 1000) * 1000000L};
    return sigtimedwait(&term, NULL, &limit) == SIGTERM;
}

static int registerPort(jack_client_t* client, jack_port_t** port, const char* name, int isInput)
{
    *port = jack_port_register(client, name, JACK_DEFAULT_MIDI_TYPE, isInput ? JackPortIsInput : JackPortIsOutput, 0);
    return *port != NULL;
}

/* Spare ports 0..3 come and go: each round makes one and now and then takes
 * away another, so registrations and removals interleave. */
static void spares(jack_client_t* client)
{
    jack_port_t* ports[4] = {NULL, NULL, NULL, NULL};
    for (unsigned round = 0;; ++round) {
        char name[16];
        const unsigned made = round % 4;
        if (ports[made] == NULL) {
            snprintf(name, sizeof name, "spare%u", made);
            registerPort(client, &ports[made], name, round % 2 == 0);
        }
        const unsigned taken = (round + 2) % 4;
        if (round % 3 == 2 && ports[taken] != NULL) {
            jack_port_unregister(client, ports[taken]);
            ports[taken] = NULL;
        }
        if (endsWithin(1))
            return;
    }
}

static void passing(jack_client_t* client)
{
    jack_port_t* in = NULL;
    jack_port_t* out = NULL;
    if (!registerPort(client, &in, "in", 1) || !registerPort(client, &out, "out", 0))
        return;
    int taken = 0;
    sigwait(&term, &taken);
}

int main(int argc, char** argv)
{
    if (argc != 3 || (strcmp(argv[1], "spares") != 0 && strcmp(argv[1], "passing") != 0)) {
        fprintf(stderr, "usage: %s spares|passing <client name>\n", argv[0]);
        return 2;
    }
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, NULL); /* before JACK starts its threads */
    /* A test that dies takes its programs with it. */
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1)
        return 1;

    jack_status_t status;
    jack_client_t* client = jack_client_open(argv[2], JackNoStartServer | JackUseExactName, &status);
    if (client == NULL) {
        fprintf(stderr, "%s: no client (status %d)\n", argv[2], (int)status);
        return 1;
    }
    jack_on_shutdown(client, onShutdown, NULL);
    if (jack_activate(client) != 0) {
        fprintf(stderr, "%s: not activated\n", argv[2]);
        jack_client_close(client);
        return 1;
    }
    if (strcmp(argv[1], "spares") == 0)
        spares(client);
    else
        passing(client);
    jack_deactivate(client);
    jack_client_close(client);
    return 0;
}
