/*
 * Turns a list of block positions into cues sorted by start, using small reads at scattered places
 * in the file. readCueBlocks lets its threads draw references from one shared counter; for each,
 * the cluster's header gives the base timestamp and the origin of the relative position, and
 * readCueBlock then reads the block, checks its track, unpacks the frame and cleans the text. The
 * threads also share a map of cluster headers, the result slots and the first exception. Sorting
 * and fillMissingEnds wait until all threads have joined, because a missing end depends on the
 * next cue's start.
 */
#include "sources/mkv_cue_reader.h"

#include "sources/ebml.h"
#include "sources/subtitle_decoding.h"
#include "sources/subtitle_files.h"

#include <zlib.h>

#include <algorithm>
#include <exception>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

namespace vantrel::sources {

namespace {

constexpr quint64 kZlibAlgo = 0;
constexpr quint64 kHeaderStrippingAlgo = 3;
constexpr double kLongestFilledEnd = 5.0;
constexpr double kSameStartEnd = 2.0;

bool isAssCodec(const QString& codecId)
{
    return codecId == QLatin1String("S_TEXT/ASS") || codecId == QLatin1String("S_TEXT/SSA");
}

// What follows the eighth comma: the Matroska form of an ASS event puts eight fields first.
QString assEventText(const QString& text)
{
    // Commas are counted, not split on, since the text may hold commas of its own:
    // "0,0,Default,,0,0,0,,Hi, you" gives "Hi, you". Fewer than eight commas give an empty text,
    // which readCueBlock drops.
    qsizetype at = -1;
    for (int i = 0; i < 8; ++i) {
        at = text.indexOf(u',', at + 1);
        if (at < 0)
            return {};
    }
    return text.mid(at + 1);
}

} // namespace

MkvCueReader::MkvCueReader(QString path, MkvIndex index, MkvTextTrack track, std::vector<MkvCueRef> refs,
                           std::shared_ptr<std::atomic_bool> cancelled)
    : m_path(std::move(path)),
      m_index(std::move(index)),
      m_track(std::move(track)),
      m_refs(std::move(refs)),
      m_cancelled(std::move(cancelled))
{
}

std::optional<CueList> MkvCueReader::readCueBlocks(const OnCue& onCue)
{
    // All handles are opened before any thread starts, so a failed open throws from here with no
    // thread to stop.
    std::vector<std::unique_ptr<MkvFile>> handles;
    for (int i = 0; i < kReadHandles; ++i)
        handles.push_back(std::make_unique<MkvFile>(m_path));

    using PendingHead = std::shared_future<std::optional<MkvClusterHead>>;
    // One future per cluster position: the thread that inserts the entry reads the header, the
    // others wait for its result.
    std::mutex clustersMutex;
    std::map<qint64, PendingHead> clusters;
    // Each slot is written only by the thread that drew its index and the vector is never resized,
    // so the slots need no lock.
    std::vector<std::optional<Cue>> results(m_refs.size());
    std::atomic<size_t> nextRef {0};
    std::atomic<int> found {0};
    std::mutex failureMutex;
    std::exception_ptr failure;
    std::atomic_bool failed {false};

    const auto work = [&](MkvFile& handle) {
        try {
            while (!isCancelled() && !failed) {
                // The atomic increment hands each index to one thread. Cancelling and failure are
                // looked at only between references, so a block already begun is finished.
                const size_t i = nextRef++;
                if (i >= m_refs.size())
                    return;
                const MkvCueRef& ref = m_refs[i];
                PendingHead head;
                std::optional<std::promise<std::optional<MkvClusterHead>>> reading;
                {
                    // The lock covers the map lookup alone. The file read comes after it, so
                    // threads working on other clusters are not held up.
                    const std::lock_guard lock(clustersMutex);
                    auto [it, inserted] = clusters.try_emplace(ref.clusterPosition);
                    if (inserted) {
                        reading.emplace();
                        it->second = reading->get_future().share();
                    }
                    head = it->second;
                }
                if (reading) {
                    try {
                        reading->set_value(readClusterTimecode(handle, ref.clusterPosition));
                    } catch (...) {
                        // Threads waiting on this cluster get the same exception; without this
                        // they would see a broken promise in place of the read error.
                        reading->set_exception(std::current_exception());
                        throw;
                    }
                }
                const std::optional<MkvClusterHead> cluster = head.get();
                // The limit is compared by subtraction because the sum itself could overflow a
                // signed 64-bit position.
                const quint64 relative = ref.relativePosition.value_or(0);
                if (!cluster || relative > quint64(std::numeric_limits<qint64>::max() - cluster->dataStart))
                    continue;
                std::optional<Cue> cue =
                    readCueBlock(handle, cluster->timestamp, cluster->dataStart + qint64(relative), ref.duration);
                if (!cue)
                    continue;
                results[i] = std::move(cue);
                // No lock is held during the callback, so counts can arrive out of order: a thread
                // that got 5 may report before the one that got 4.
                const int count = ++found;
                if (onCue)
                    onCue(count, *results[i]);
            }
        } catch (...) {
            // The first exception is kept for the caller; later ones are dropped, and the flag
            // stops the other threads at their next turn.
            const std::lock_guard lock(failureMutex);
            if (!failure)
                failure = std::current_exception();
            failed = true;
        }
    };
    {
        // Leaving this scope joins the threads, which is why the results and the failure can be
        // read below without locks.
        std::vector<std::jthread> workers;
        for (const std::unique_ptr<MkvFile>& handle : handles)
            workers.emplace_back(work, std::ref(*handle));
    }
    handles.clear();
    // Looked at before cancelling, so an error is reported even when the read was also cancelled.
    if (failure)
        std::rethrow_exception(failure);
    if (isCancelled())
        return std::nullopt;

    CueList cues;
    for (std::optional<Cue>& result : results)
        if (result)
            cues.append(std::move(*result));
    // Stable, so cues with the same start keep the order of their references. fillMissingEnds
    // needs this order.
    std::stable_sort(cues.begin(), cues.end(), [](const Cue& a, const Cue& b) { return a.start < b.start; });
    fillMissingEnds(cues);
    return cues;
}

std::optional<MkvClusterHead> MkvCueReader::readClusterTimecode(MkvFile& handle, qint64 clusterPosition)
{
    const QByteArray bytes = handle.readAt(m_stats, clusterPosition, kMkvClusterHeaderRead);
    const std::optional<EbmlElementHeader> cluster = readEbmlHeader(bytes, 0, clusterPosition);
    if (!cluster || cluster->id != MkvId::cluster)
        return std::nullopt;
    MkvClusterHead head{0, cluster->dataStart};
    // Muxers may put a CRC-32 or a Void before the Timestamp; those are stepped over.
    qsizetype offset = cluster->headerLength;
    // With a base of 0 the child's dataStart is an index into bytes, while the cluster's own is a
    // position in the file.
    while (const std::optional<EbmlElementHeader> child = readEbmlHeader(bytes, offset, 0)) {
        // A child of unknown size, or one reaching past the bytes read, ends the walk; the slice
        // below relies on that.
        if (!child->size || *child->size > quint64(bytes.size() - child->dataStart))
            break;
        const QByteArrayView data = QByteArrayView(bytes).sliced(qsizetype(child->dataStart), qsizetype(*child->size));
        if (child->id == MkvId::timestamp) {
            head.timestamp = readBigEndianUint(data).value_or(0);
            break;
        }
        if (child->id != MkvId::crc32 && child->id != MkvId::voidElement)
            break;
        offset = qsizetype(child->dataStart) + data.size();
    }
    return head;
}

std::optional<Cue> MkvCueReader::readCueBlock(MkvFile& handle, quint64 clusterTimestamp, qint64 position,
                                              std::optional<quint64> refDuration)
{
    QByteArray bytes = handle.readAt(m_stats, position, kMkvBlockRead);
    const std::optional<EbmlElementHeader> header = readEbmlHeader(bytes, 0, position);
    if (!header || !header->size || *header->size > quint64(kMkvBlockLimit))
        return std::nullopt;
    // The size was checked above, so the total is bounded. A 3-byte header with 5000 bytes of data
    // makes 5003, more than the first 4096, and the whole element is read again from its start.
    const qint64 total = header->headerLength + qint64(*header->size);
    if (bytes.size() < total) {
        bytes = handle.readAt(m_stats, position, total);
        if (bytes.size() < total)
            return std::nullopt;
    }
    const QByteArrayView element = QByteArrayView(bytes).sliced(header->headerLength, qsizetype(*header->size));

    QByteArrayView block;
    std::optional<quint64> duration;
    if (header->id == MkvId::simpleBlock) {
        block = element;
    } else if (header->id == MkvId::blockGroup) {
        const std::vector<EbmlChild> children = listEbmlChildren(element);
        const std::optional<QByteArrayView> inner = lastEbmlChild(children, MkvId::block);
        if (!inner)
            return std::nullopt;
        block = *inner;
        duration = lastEbmlUint(children, MkvId::blockDuration);
    } else {
        return std::nullopt;
    }

    // The shortest block head is a one-byte track number, two bytes of timestamp and one of flags.
    if (block.size() < 4)
        return std::nullopt;
    const std::optional<EbmlVint> trackNumber = readEbmlVint(block);
    if (!trackNumber || trackNumber->value != m_track.number || block.size() < trackNumber->length + 3)
        return std::nullopt;
    // Big-endian and signed, relative to the cluster: FF 38 is -200. The quint8 casts keep a byte
    // above 7F from being sign-extended.
    const qint16 blockTimestamp =
        qint16(quint16(quint8(block[trackNumber->length]) << 8 | quint8(block[trackNumber->length + 1])));
    std::optional<QByteArray> frame = decompress(block.sliced(trackNumber->length + 3).toByteArray());
    if (!frame)
        return std::nullopt;
    // The sum runs over all threads and counts unpacked bytes, even of frames whose text turns out
    // empty.
    if ((m_textBytes += frame->size()) > kMkvTrackTextLimit)
        throw MkvTextLimitError("the text of the subtitle track is too large");

    QString text = decodeUtf8Lenient(*frame);
    if (isAssCodec(m_track.codecId))
        text = assEventText(text);
    text = cleanCueText(text);
    if (text.isEmpty())
        return std::nullopt;

    // The scale is in nanoseconds per tick: 1000000 gives 0.001 s, so cluster 60000 with block
    // -200 starts at 59.8 s. Adding as doubles keeps a negative block timestamp from wrapping.
    const double tick = double(m_index.timecodeScale) / 1e9;
    const double start = (double(clusterTimestamp) + double(blockTimestamp)) * tick;
    // The block group's own duration goes before the one in the index. With neither, the end
    // equals the start, which is the mark fillMissingEnds looks for.
    if (!duration)
        duration = refDuration;
    const double end = duration ? start + double(*duration) * tick : start;
    return Cue{start, end, text};
}

std::optional<QByteArray> MkvCueReader::decompress(QByteArray frame) const
{
    if (m_track.compAlgo == kZlibAlgo)
        return inflateZlib(frame, kMkvFrameLimit);
    // Header stripping removes the same leading bytes from every frame; they are put back in
    // front.
    if (m_track.compAlgo == kHeaderStrippingAlgo && m_track.compSettings) {
        if (m_track.compSettings->size() + frame.size() > kMkvFrameLimit)
            return std::nullopt;
        return *m_track.compSettings + frame;
    }
    return frame;
}

void fillMissingEnds(CueList& cues)
{
    for (qsizetype i = 0; i < cues.size(); ++i) {
        Cue& cue = cues[i];
        if (cue.end > cue.start)
            continue;
        // For a cue at 10 s without an end: next at 12 gives 12, next at 20 gives 15, next also at
        // 10 gives 12, and no next gives 15.
        double end = i + 1 < cues.size() ? cues[i + 1].start : cue.start + kLongestFilledEnd;
        if (end - cue.start > kLongestFilledEnd)
            end = cue.start + kLongestFilledEnd;
        if (!(end > cue.start))
            end = cue.start + kSameStartEnd;
        cue.end = end;
    }
}

std::optional<QByteArray> inflateZlib(QByteArrayView data, qint64 limit)
{
    // Zeroed fields make zlib use its own allocator.
    z_stream stream {};
    if (inflateInit(&stream) != Z_OK)
        return std::nullopt;
    QByteArray out;
    char buffer[16384];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = uInt(data.size());
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        const qsizetype produced = qsizetype(sizeof buffer - stream.avail_out);
        // Checked before appending, so the output never exceeds the limit. The status set here
        // only has to differ from Z_STREAM_END, and the break still passes through inflateEnd.
        if (out.size() + produced > limit) {
            status = Z_MEM_ERROR;
            break;
        }
        out.append(buffer, produced);
        if (status == Z_OK && stream.avail_in == 0 && produced == 0)
            break; // truncated stream
    }
    inflateEnd(&stream);
    // Only Z_STREAM_END means that the whole stream was read and its checksum matched; partial
    // output is thrown away.
    if (status != Z_STREAM_END)
        return std::nullopt;
    return out;
}

} // namespace vantrel::sources
