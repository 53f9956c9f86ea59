/* A JACK client that plays a known signal on two output ports for the
   application under test to record: a steady sine, or a ramp that numbers
   every frame (frame n carries ((n mod 32768) - 16384) / 32768, exact in 16 bits).
   A third signal, "music", is a few partials under a slow envelope with a
   little noise: what a real take compresses like, for measurements.
   Usage: jack_tone CLIENT_NAME FREQUENCY_HZ AMPLITUDE
          jack_tone CLIENT_NAME ramp|music */
#include <jack/jack.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static jack_port_t* ports[2];
static double phase, increment;
static float amplitude;
static volatile sig_atomic_t running = 1;
static int ramp, music;
static unsigned int noise = 1;
static unsigned long long frame;

static int process (jack_nframes_t frames, void* arg)
{
    (void) arg;
    float* left = jack_port_get_buffer (ports[0], frames);
    float* right = jack_port_get_buffer (ports[1], frames);

    for (jack_nframes_t i = 0; i < frames; ++i)
    {
        if (music)
        {
            const double t = (double) frame++ / 48000.0;
            const double envelope = 0.55 + 0.45 * sin (t * 1.3);
            const double tone = 0.30 * sin (t * 2764.6) + 0.15 * sin (t * 4147.0 + 0.4 * sin (t * 5.0)) + 0.05 * sin (t * 11059.0);
            noise = noise * 1664525u + 1013904223u;
            left[i] = (float) (envelope * tone) + ((float) (noise >> 8) / 16777216.0f - 0.5f) * 0.02f;
            right[i] = 0.9f * left[i];
            continue;
        }
        if (ramp)
        {
            left[i] = right[i] = (float) ((long) (frame++ % 32768) - 16384) / 32768.0f;
            continue;
        }
        left[i] = right[i] = amplitude * (float) sin (phase);
        phase = fmod (phase + increment, 2.0 * M_PI);
    }
    return 0;
}

static void stop (int sig) { (void) sig; running = 0; }

int main (int argc, char** argv)
{
    ramp = argc == 3 && strcmp (argv[2], "ramp") == 0;
    music = argc == 3 && strcmp (argv[2], "music") == 0;
    if (argc != 4 && ! ramp && ! music)
    {
        fprintf (stderr, "usage: %s CLIENT_NAME FREQUENCY_HZ AMPLITUDE | %s CLIENT_NAME ramp\n", argv[0], argv[0]);
        return 2;
    }

    jack_client_t* client = jack_client_open (argv[1], JackNoStartServer, NULL);
    if (client == NULL)
    {
        fprintf (stderr, "jack_tone: no JACK server\n");
        return 1;
    }

    if (! ramp && ! music)
    {
        increment = 2.0 * M_PI * atof (argv[2]) / jack_get_sample_rate (client);
        amplitude = (float) atof (argv[3]);
    }
    ports[0] = jack_port_register (client, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    ports[1] = jack_port_register (client, "out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback (client, process, NULL);

    if (jack_activate (client) != 0)
        return 1;

    signal (SIGTERM, stop);
    signal (SIGINT, stop);
    printf ("ready\n");
    fflush (stdout);

    while (running)
        usleep (50000);

    jack_client_close (client);
    return 0;
}
