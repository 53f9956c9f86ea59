/* A JACK client that records its two input ports exactly: after the given
   number of frames it writes them to a file as interleaved 32-bit floats
   (left, right, left, ...) and exits. The test connects its ports.
   Usage: jack_capture CLIENT_NAME FRAMES OUTPUT_FILE */
#include <jack/jack.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static jack_port_t* ports[2];
static float* recorded;
static unsigned long wanted;
static volatile unsigned long captured;

static int process (jack_nframes_t frames, void* arg)
{
    (void) arg;
    const float* left = jack_port_get_buffer (ports[0], frames);
    const float* right = jack_port_get_buffer (ports[1], frames);

    for (jack_nframes_t i = 0; i < frames && captured < wanted; ++i, ++captured)
    {
        recorded[2 * captured] = left[i];
        recorded[2 * captured + 1] = right[i];
    }
    return 0;
}

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        fprintf (stderr, "usage: %s CLIENT_NAME FRAMES OUTPUT_FILE\n", argv[0]);
        return 2;
    }

    wanted = strtoul (argv[2], NULL, 10);
    recorded = calloc (2 * wanted, sizeof (float));
    jack_client_t* client = jack_client_open (argv[1], JackNoStartServer, NULL);

    if (recorded == NULL || client == NULL)
    {
        fprintf (stderr, "jack_capture: no memory or no JACK server\n");
        return 1;
    }

    ports[0] = jack_port_register (client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    ports[1] = jack_port_register (client, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback (client, process, NULL);

    if (jack_activate (client) != 0)
        return 1;

    printf ("ready\n");
    fflush (stdout);

    while (captured < wanted)
        usleep (20000);

    jack_client_close (client);
    FILE* out = fopen (argv[3], "wb");
    if (out == NULL || fwrite (recorded, sizeof (float), 2 * wanted, out) != 2 * wanted || fclose (out) != 0)
        return 1;
    return 0;
}
