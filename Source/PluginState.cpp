/*
 * Turns a plugin state into bytes and back: a fixed header (magic, version, payload size,
 * checksum), then a payload. write builds the payload with payloadOf and writeTiming, drops the
 * FLAC take when the whole would pass maxStateBytes, then puts the header in front. read checks
 * the header and the checksum before readPayload and readTiming parse the rest through a
 * bounds-checked Cursor. The reader follows the writer field for field, so a change in the order
 * or width of a written value must be made on both sides and calls for a new version.
 */
#include "PluginState.h"

#include <cmath>
#include <cstring>

namespace PluginState
{
namespace
{
const char magic[8] { 'Q', 'T', 'P', 'S', 'T', 'A', 'T', 'E' };
// 8 + 4 + 8 + 8 = 28 bytes; write uses it to know the final size before the header is written.
constexpr size_t headerBytes = sizeof (magic) + 4 + 8 + 8; // magic, version, payload size, checksum
// A rate beyond any device's: the timing of a take recorded at any real rate reads back.
constexpr int highestSampleRate = 10000000;

// One bit for each optional field that holds a value; the fields themselves are always written, as
// 0 when absent, so every event takes the same 41 bytes (8 + 1 + 3 × 8 + 2 × 4).
enum EventFlags : juce::uint8 { playingFlag = 1, ppqFlag = 2, barFlag = 4, bpmFlag = 8, signatureFlag = 16 };

// The order here must match readTiming exactly: rate, length, host byte, dropped count, event
// count, then the events.
void writeTiming (juce::MemoryOutputStream& out, const TakeTiming& timing)
{
    out.writeDouble (timing.sampleRate);
    out.writeInt64 (timing.length);
    out.writeByte (timing.host ? 1 : 0);
    out.writeInt (timing.dropped);
    out.writeInt ((int) timing.events.size());

    for (const auto& event : timing.events)
    {
        // The signature bit is set only when both numerator and denominator are present; a lone
        // one is still written but the reader ignores it.
        const auto flags = (event.playing ? playingFlag : 0) | (event.ppq ? ppqFlag : 0) | (event.barPpq ? barFlag : 0)
                         | (event.bpm ? bpmFlag : 0) | (event.numerator && event.denominator ? signatureFlag : 0);
        out.writeInt64 (event.sample);
        out.writeByte ((char) flags);
        out.writeDouble (event.ppq.value_or (0.0));
        out.writeDouble (event.barPpq.value_or (0.0));
        out.writeDouble (event.bpm.value_or (0.0));
        out.writeInt (event.numerator.value_or (0));
        out.writeInt (event.denominator.value_or (0));
    }
}

juce::MemoryBlock payloadOf (const Contents& contents)
{
    juce::MemoryOutputStream out;
    const auto page = contents.page.toRawUTF8();
    // The length is 0 when hasPage is false, so an unused page string is never stored; readPayload
    // refuses a nonzero length with the flag clear.
    const auto pageBytes = contents.hasPage ? contents.page.getNumBytesAsUTF8() : 0;
    out.writeByte (contents.hasPage ? 1 : 0);
    out.writeInt ((int) pageBytes);
    out.write (page, pageBytes);
    out.writeByte ((char) contents.take);

    // Timing is stored for a left-out take too, so its length and events survive without the
    // audio.
    if (contents.take != Take::none)
        writeTiming (out, contents.timing);

    if (contents.take == Take::included)
    {
        // The size goes ahead of the bytes; the reader requires it to be positive and to fit in
        // what remains.
        out.writeInt64 ((juce::int64) contents.flac.getSize());
        out.write (contents.flac.getData(), contents.flac.getSize());
    }

    return out.getMemoryBlock();
}

/** Reads little-endian values from a block of bytes, never past its end; once
    anything is missing every later read fails too. */
struct Cursor
{
    const char* at;
    size_t left;
    bool ok = true;

    // On failure nothing is copied, so the destination keeps its zero start value.
    bool take (void* into, size_t bytes)
    {
        if (! ok || bytes > left)
            return ok = false;

        std::memcpy (into, at, bytes);
        at += bytes;
        left -= bytes;
        return true;
    }

    // Each reader starts from 0, so a failed read gives 0; a caller must check ok before trusting
    // a value.
    juce::uint8 byte() { juce::uint8 v = 0; take (&v, 1); return v; }
    juce::int32 int32() { juce::uint32 v = 0; take (&v, 4); return (juce::int32) juce::ByteOrder::swapIfBigEndian (v); }
    juce::int64 int64() { juce::uint64 v = 0; take (&v, 8); return (juce::int64) juce::ByteOrder::swapIfBigEndian (v); }

    double real()
    {
        // The same eight bytes are taken as an int64 and copied bit for bit into a double, which
        // avoids aliasing through a cast.
        const auto bits = (juce::uint64) int64();
        double v = 0.0;
        std::memcpy (&v, &bits, sizeof (v));
        return v;
    }

    // Returns where the skipped bytes begin even on failure, so the pointer may be used only while
    // ok is still true.
    const char* skip (size_t bytes)
    {
        const auto* start = at;

        if (! ok || bytes > left)
            ok = false;
        else
            at += bytes, left -= bytes;

        return start;
    }
};

// Reads every field first and validates afterwards, relying on the cursor's failure carrying
// through; the count is bounded by HostTimeline::capacity before the loop, so a forged count
// cannot force a huge loop.
bool readTiming (Cursor& in, TakeTiming& timing)
{
    timing.sampleRate = in.real();
    timing.length = in.int64();
    timing.host = in.byte() != 0;
    timing.dropped = in.int32();
    const auto count = in.int32();

    // The rate test is a negated range so that NaN fails it: with a NaN rate both comparisons are
    // false. An infinite rate fails the upper bound.
    if (! in.ok || ! (timing.sampleRate > 0.0 && timing.sampleRate <= highestSampleRate)
        || timing.length < 0 || timing.dropped < 0 || count < 0 || count > HostTimeline::capacity)
        return false;

    for (int i = 0; i < count; ++i)
    {
        TimingEvent event;
        event.sample = in.int64();
        const auto flags = in.byte();
        const auto ppq = in.real(), bar = in.real(), bpm = in.real();
        const auto numerator = in.int32(), denominator = in.int32();

        // Values are checked even when their flag is clear, so a non-finite placeholder still
        // marks the state damaged.
        if (! in.ok || event.sample < 0 || ! std::isfinite (ppq) || ! std::isfinite (bar) || ! std::isfinite (bpm))
            return false;

        event.playing = (flags & playingFlag) != 0;
        if (flags & ppqFlag) event.ppq = ppq;
        if (flags & barFlag) event.barPpq = bar;
        if (flags & bpmFlag) event.bpm = bpm;

        if (flags & signatureFlag)
        {
            if (numerator <= 0 || denominator <= 0)
                return false;

            event.numerator = numerator;
            event.denominator = denominator;
        }

        timing.events.push_back (event);
    }

    return true;
}

// Mirrors payloadOf field for field.
bool readPayload (Cursor& in, Contents& contents)
{
    contents.hasPage = in.byte() != 0;
    const auto pageBytes = in.int32();

    // A negative length, one over maxPageBytes, or a nonzero length without the page flag is
    // refused before any bytes are skipped.
    if (! in.ok || pageBytes < 0 || (size_t) pageBytes > maxPageBytes || (! contents.hasPage && pageBytes != 0))
        return false;

    const auto* page = in.skip ((size_t) pageBytes);

    // Given the exact byte count, since the page bytes in the state carry no terminator.
    if (! in.ok || ! juce::CharPointer_UTF8::isValidString (page, pageBytes))
        return false;

    contents.page = juce::String::fromUTF8 (page, pageBytes);
    const auto take = in.byte();

    // Take::leftOut is the last enumerator, so any byte above it names no kind of take.
    if (! in.ok || take > (juce::uint8) Take::leftOut)
        return false;

    contents.take = (Take) take;

    if (contents.take != Take::none && ! readTiming (in, contents.timing))
        return false;

    if (contents.take == Take::included)
    {
        const auto flacBytes = in.int64();

        // Compared as unsigned against what is left, so a size past the payload's end fails before
        // skip moves; zero is refused because an included take must carry audio.
        if (! in.ok || flacBytes <= 0 || (juce::uint64) flacBytes > in.left)
            return false;

        contents.flac.replaceAll (in.skip ((size_t) flacBytes), (size_t) flacBytes);
    }

    // Requiring nothing left over makes bytes after the last field count as damage.
    return in.ok && in.left == 0;
}
} // namespace

juce::uint64 checksum (const char* data, size_t size) noexcept
{
    juce::uint64 hash = 14695981039346656037ull;

    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ (juce::uint8) data[i]) * 1099511628211ull;

    return hash;
}

std::optional<FlacStreamInfo> readFlacStreamInfo (const juce::MemoryBlock& flac) noexcept
{
    // "fLaC", then the stream information block (type 0, 34 bytes) first, as the format requires.
    constexpr size_t streamInfoEnd = 4 + 4 + 34;
    const auto* b = static_cast<const juce::uint8*> (flac.getData());

    // Byte 4 without its last-block bit is the block type, which must be 0; bytes 5 to 7 are the
    // 24-bit block length, which must be 34.
    if (flac.getSize() < streamInfoEnd || std::memcmp (b, "fLaC", 4) != 0 || (b[4] & 0x7f) != 0
        || b[5] != 0 || b[6] != 0 || b[7] != 34)
        return {};

    FlacStreamInfo info;
    // The 20-bit rate spans bytes 18 and 19 and the top half of 20: 44100 is 0x0AC44, stored as
    // 0x0A, 0xC4 and a high nibble of 4.
    info.sampleRate = ((juce::uint32) b[18] << 12) | ((juce::uint32) b[19] << 4) | (juce::uint32) (b[20] >> 4);
    // Channels are stored as the count minus one in three bits, so a stored 0 is mono.
    info.channels = ((b[20] >> 1) & 7) + 1;
    // The sample count has 36 bits: the low nibble of byte 21, then bytes 22 to 25.
    info.frames = ((juce::int64) (b[21] & 0x0f) << 32) | ((juce::int64) b[22] << 24)
                | ((juce::int64) b[23] << 16) | ((juce::int64) b[24] << 8) | (juce::int64) b[25];
    return info;
}

bool flacHeaderMatches (const juce::MemoryBlock& flac, double sampleRate, juce::int64 frames) noexcept
{
    const auto info = readFlacStreamInfo (flac);
    // frames > 0 excludes the header's 0 for an unknown length, so a stream that states no length
    // never matches.
    return info.has_value() && info->channels == 1 && frames > 0 && info->frames == frames
        && juce::exactlyEqual ((double) info->sampleRate, sampleRate);
}

// Status::none, and any value outside the enum, reaches the "none" after the switch.
const char* statusWord (Status status)
{
    switch (status)
    {
        case Status::restored: return "restored";
        case Status::restoredWithoutTake: return "restored_without_take";
        case Status::damaged: return "damaged";
        case Status::otherVersion: return "other_version";
        case Status::none: break;
    }

    return "none";
}

// Takes contents by value so that the fallback can clear the take on its own copy.
juce::MemoryBlock write (Contents contents)
{
    auto payload = payloadOf (contents);

    // Checks the size of the finished state: a 6 MiB payload plus 28 header bytes stays within 7
    // MiB and keeps its take.
    if (contents.take == Take::included && headerBytes + payload.getSize() > maxStateBytes)
    {
        contents.take = Take::leftOut;
        contents.flac.reset();
        // Rebuilt with the take marked leftOut; its timing is still written.
        payload = payloadOf (contents);
    }

    juce::MemoryOutputStream out;
    out.write (magic, sizeof (magic));
    out.writeInt (version);
    out.writeInt64 ((juce::int64) payload.getSize());
    // The checksum covers the payload only; read recomputes it over exactly the bytes after the
    // header.
    out.writeInt64 ((juce::int64) checksum (static_cast<const char*> (payload.getData()), payload.getSize()));
    out << payload;
    return out.getMemoryBlock();
}

ReadResult read (const void* data, size_t size)
{
    ReadResult result;

    if (data == nullptr || size == 0)
        return result; // nothing saved: opens as a new plugin

    // From here on, every early return reports damage unless a later step changes the status.
    result.status = Status::damaged;
    Cursor in { static_cast<const char*> (data), size };
    char seen[sizeof (magic)] {};

    // The size limit comes first, so an oversized block is refused before any of it is scanned.
    if (size > maxStateBytes || ! in.take (seen, sizeof (seen)) || std::memcmp (seen, magic, sizeof (magic)) != 0)
        return result;

    // A truncated version field leaves ok false and falls through to the later ok test, so it
    // reports damage rather than otherVersion.
    if (const auto stated = in.int32(); in.ok && stated != version)
    {
        result.status = Status::otherVersion;
        return result;
    }

    const auto payloadBytes = in.int64();
    const auto expected = (juce::uint64) in.int64();

    // The stated size must equal exactly what follows the header, so a cut or an addition fails
    // before the checksum is computed.
    if (! in.ok || payloadBytes < 0 || (juce::uint64) payloadBytes != in.left
        || checksum (in.at, in.left) != expected)
        return result;

    Contents contents;

    if (! readPayload (in, contents))
        return result;

    // A take stored as leftOut yields restoredWithoutTake, so the caller can tell that the audio
    // is absent.
    result.status = contents.take == Take::leftOut ? Status::restoredWithoutTake : Status::restored;
    result.contents = std::move (contents);
    return result;
}
} // namespace PluginState
