/* A JACK client that plays a 16-bit mono WAV file once, on two output ports,
   for the application under test to record. It plays silence until it gets
   SIGUSR1, then the file from its first frame, then silence again. It prints
   "ready" once its ports exist and "done" when the file has been played.
   The file's rate must be the server's.
   Usage: jack_wav CLIENT_NAME FILE.wav */
#include <jack/jack.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static jack_port_t* ports[2];
static float* samples;
static size_t sampleCount;
static volatile size_t position;
static volatile sig_atomic_t playing, running = 1;

static uint32_t le32 (const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t) p[3] << 24; }
static uint16_t le16 (const unsigned char* p) { return (uint16_t) (p[0] | p[1] << 8); }

/* Reads the samples of a PCM WAV file's data chunk; returns its rate, or 0. */
static unsigned read_wav (const char* path)
{
    FILE* file = fopen (path, "rb");
    unsigned char header[12], chunk[8], format[16];
    unsigned rate = 0;
    int formatSeen = 0;

    if (file == NULL || fread (header, 1, 12, file) != 12 || memcmp (header, "RIFF", 4) || memcmp (header + 8, "WAVE", 4))
        goto done;

    while (fread (chunk, 1, 8, file) == 8)
    {
        const uint32_t size = le32 (chunk + 4);
        if (! memcmp (chunk, "fmt ", 4) && size >= 16)
        {
            if (fread (format, 1, 16, file) != 16 || fseek (file, (long) (size - 16 + (size & 1)), SEEK_CUR))
                goto done;
            /* PCM (or WAVE_FORMAT_EXTENSIBLE, as sox writes), one channel, 16 bits */
            if ((le16 (format) != 1 && le16 (format) != 0xFFFE) || le16 (format + 2) != 1 || le16 (format + 14) != 16)
                goto done;
            rate = le32 (format + 4);
            formatSeen = 1;
        }
        else if (! memcmp (chunk, "data", 4) && formatSeen)
        {
            int16_t* raw = malloc (size);
            sampleCount = size / 2;
            samples = malloc (sampleCount * sizeof (float));
            if (raw == NULL || samples == NULL || fread (raw, 2, sampleCount, file) != sampleCount)
            {
                rate = 0;
                goto done;
            }
            for (size_t i = 0; i < sampleCount; ++i)
                samples[i] = (float) raw[i] / 32768.0f; /* the file is little-endian, like this machine */
            free (raw);
            fclose (file);
            return rate;
        }
        else if (fseek (file, (long) (size + (size & 1)), SEEK_CUR))
            goto done;
    }
    rate = 0;
done:
    if (file != NULL)
        fclose (file);
    return rate;
}

static int process (jack_nframes_t frames, void* arg)
{
    (void) arg;
    float* left = jack_port_get_buffer (ports[0], frames);
    float* right = jack_port_get_buffer (ports[1], frames);
    size_t at = position;

    for (jack_nframes_t i = 0; i < frames; ++i)
        left[i] = right[i] = (playing && at < sampleCount) ? samples[at++] : 0.0f;
    position = at;
    return 0;
}

static void stop (int sig) { (void) sig; running = 0; }
static void play (int sig) { (void) sig; playing = 1; }

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        fprintf (stderr, "usage: %s CLIENT_NAME FILE.wav\n", argv[0]);
        return 2;
    }
    const unsigned rate = read_wav (argv[2]);
    if (rate == 0)
    {
        fprintf (stderr, "jack_wav: %s is not a 16-bit mono PCM WAV file\n", argv[2]);
        return 2;
    }

    jack_client_t* client = jack_client_open (argv[1], JackNoStartServer, NULL);
    if (client == NULL)
    {
        fprintf (stderr, "jack_wav: no JACK server\n");
        return 1;
    }
    if (jack_get_sample_rate (client) != rate)
    {
        fprintf (stderr, "jack_wav: the file is at %u Hz, the server at %u Hz\n", rate, jack_get_sample_rate (client));
        return 2;
    }
    ports[0] = jack_port_register (client, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    ports[1] = jack_port_register (client, "out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback (client, process, NULL);
    if (jack_activate (client) != 0)
        return 1;

    signal (SIGTERM, stop);
    signal (SIGINT, stop);
    signal (SIGUSR1, play);
    printf ("ready\n");
    fflush (stdout);

    while (running && ! (playing && position >= sampleCount))
        usleep (10000);
    if (running)
    {
        printf ("done\n");
        fflush (stdout);
    }
    while (running)
        usleep (50000);

    jack_client_close (client);
    return 0;
}
