#include "session/Payload.h"

#include "core/Clock.h"
#include "core/Fmt.h"
#include "core/JSONFile.h"
#include "core/Log.h"
#include "core/OwnFiles.h"
#include "platform/FileIO.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <algorithm>
#include <array>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

template <class T>
QJsonArray dicts(const std::vector<T>& items)
{
    QJsonArray out;
    for (const T& item : items)
        out.append(item.dict());
    return out;
}

QString kind(const SessionMeta& meta)
{
    if (meta.kind)
        return *meta.kind;
    return meta.fromCall || meta.callApp ? QStringLiteral("call") : QStringLiteral("session");
}

// Every key but "shots" and "pins".
QJsonObject frame(const Session& session, const std::optional<QString>& selfName)
{
    const SessionMeta& meta = session.meta();
    QJsonObject o;
    o.insert(QStringLiteral("title"), meta.title);
    o.insert(QStringLiteral("started"), Fmt::iso(meta.started));
    o.insert(QStringLiteral("ended"), Fmt::iso(meta.ended ? *meta.ended : Clock::current().now()));
    o.insert(QStringLiteral("url"), QJsonValue::Null);
    o.insert(QStringLiteral("participants"), QJsonArray::fromStringList(meta.participants));
    o.insert(QStringLiteral("self"), selfName.value_or(QString()));
    o.insert(QStringLiteral("captions"), QJsonArray());
    o.insert(QStringLiteral("speakers"), QJsonArray());
    o.insert(QStringLiteral("levels"),
             QJsonObject{{QStringLiteral("mic"), dicts(meta.levelsMic)},
                         {QStringLiteral("tab"), dicts(meta.levelsTab)},
                         {QStringLiteral("mic_ok"), meta.micOk}});
    o.insert(QStringLiteral("source"), QStringLiteral("mac"));
    o.insert(QStringLiteral("app"), meta.app);
    o.insert(QStringLiteral("expect_audio"), session.audioPath().has_value());
    o.insert(QStringLiteral("kind"), kind(meta));
    o.insert(QStringLiteral("ocr"), meta.ocr ? dicts(*meta.ocr) : QJsonArray());
    o.insert(QStringLiteral("apps"), meta.apps ? dicts(*meta.apps) : QJsonArray());
    o.insert(QStringLiteral("routed"), meta.routed ? QJsonValue(meta.routed->dict()) : QJsonValue(QJsonValue::Null));
    return o;
}

// A shot or pin record without its "jpeg".
QJsonObject record(const ShotMeta& shot)
{
    return QJsonObject{{QStringLiteral("t"), shot.t}};
}

QJsonObject record(const PinMeta& pin)
{
    QJsonObject o{{QStringLiteral("t"), pin.t}, {QStringLiteral("note"), pin.note}};
    if (pin.autoPin.value_or(false))
        o.insert(QStringLiteral("auto"), true);
    if (pin.textOnly.value_or(false))
        o.insert(QStringLiteral("text_only"), true);
    return o;
}

template <class T>
QJsonArray images(const Session& session, const std::vector<T>& items)
{
    QJsonArray out;
    for (const T& item : items) {
        const std::optional<QByteArray> bytes = OwnFiles::read(session.path(item.file), OwnFiles::Kind::image);
        if (!bytes)
            continue;
        QJsonObject o = record(item);
        o.insert(QStringLiteral("jpeg"), QString::fromLatin1(bytes->toBase64()));
        out.append(o);
    }
    return out;
}

QByteArray compact(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Standard Base64 of whole 3-byte groups; the encoding is most of the
// payload's making. Where the processor has SSSE3, 12 bytes at a time in
// vector registers; the rest (and any other processor) 12 bits at a time
// through a table of character pairs.
#if defined(__x86_64__) && defined(__GNUC__)
// Encodes 12-byte blocks while 16 bytes can be loaded; how many bytes it took.
// Each 3-byte group [a b c] is spread over a 32-bit lane as b a c b, its four
// 6-bit values are moved to one byte each with masks and multiplications, and
// each value becomes its letter by adding the offset of its range of the
// alphabet, looked up with a byte shuffle.
__attribute__((target("ssse3"))) qint64 encodeVector(const uchar* in, qint64 size, char* out)
{
    const __m128i spread = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                          '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    qint64 i = 0;
    for (; i + 16 <= size; i += 12, out += 16) {
        const __m128i lanes = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), spread);
        // Values 0 and 2 of each group to bytes 0 and 2, values 1 and 3 to bytes 1 and 3.
        const __m128i even = _mm_mulhi_epu16(_mm_and_si128(lanes, _mm_set1_epi32(0x0fc0fc00)),
                                             _mm_set1_epi32(0x04000040));
        const __m128i odd = _mm_mullo_epi16(_mm_and_si128(lanes, _mm_set1_epi32(0x003f03f0)),
                                            _mm_set1_epi32(0x01000010));
        const __m128i values = _mm_or_si128(even, odd);
        // The range of each value: 0 for a-z, 1..12 for 0-9, + and /, 13 for A-Z.
        __m128i range = _mm_subs_epu8(values, _mm_set1_epi8(51));
        range = _mm_or_si128(range, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), values), _mm_set1_epi8(13)));
        const __m128i letters = _mm_add_epi8(_mm_shuffle_epi8(offsets, range), values);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), letters);
    }
    return i;
}
#endif

void encodeGroups(const uchar* in, qint64 size, char* out)
{
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool vector = __builtin_cpu_supports("ssse3");
    if (vector) {
        const qint64 done = encodeVector(in, size, out);
        in += done;
        out += done / 3 * 4;
        size -= done;
    }
#endif
    static const auto pairs = [] {
        static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::array<std::array<char, 2>, 4096> table{};
        for (int i = 0; i < 4096; ++i)
            table[size_t(i)] = {alphabet[i >> 6], alphabet[i & 63]};
        return table;
    }();
    for (qint64 i = 0; i < size; i += 3, out += 4) {
        const quint32 v = quint32(in[i]) << 16 | quint32(in[i + 1]) << 8 | in[i + 2];
        std::memcpy(out, pairs[v >> 12].data(), 2);
        std::memcpy(out + 2, pairs[v & 0xfff].data(), 2);
    }
}

// The four characters of one group of one to three bytes, padded.
void encodeLast(const uchar* in, qint64 size, char* out)
{
    const QByteArray text = QByteArray::fromRawData(reinterpret_cast<const char*>(in), size).toBase64();
    std::memcpy(out, text.constData(), 4);
}

// An image of the payload and the text of its record that follows it.
struct Image {
    QString name; // relative to the folder, for the log
    QString path;
    qint64 size = 0; // as measured
    QByteArray tail; // `",` and the record's text without its opening brace
};

// Bytes of an image are read in slices of this many, a whole number of groups:
// the Base64 of a slice is what the request takes at once.
constexpr qint64 slice = 3 * 128 * 1024;

// What went wrong with an image.
struct Fault {
    QString text;
    bool unreadable = false; // a read failed; otherwise it changed since it was measured
};

// The images' bytes, read a slice ahead of the request on a thread of their
// own: a read the disk holds up holds up that thread, and the request, which
// waits for a slice with patience, can give up. The thread owns this with the
// stream, so one held up for good may outlive the stream.
class ImageReader {
public:
    struct Slice {
        size_t image = 0;
        qint64 index = 0;
        QByteArray bytes;
        std::optional<Fault> fault;
    };

    explicit ImageReader(std::vector<Image> images)
        : images_(std::move(images))
    {
    }

    ~ImageReader()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    static std::shared_ptr<ImageReader> start(std::vector<Image> images)
    {
        auto reader = std::make_shared<ImageReader>(std::move(images));
        if (reader->images_.empty())
            return reader;
        try {
            reader->thread_ = std::thread([reader] {
                ::pthread_setname_np(::pthread_self(), "zelvan.payload");
                reader->run();
            });
        } catch (const std::system_error&) {
            // No thread to be had: the request reads them itself.
        }
        return reader;
    }

    // Slice `index` of image `image`; nothing when it did not come within `patience`.
    std::shared_ptr<const Slice> get(size_t image, qint64 index, std::chrono::milliseconds patience)
    {
        std::unique_lock lock(mutex_);
        const auto matches = [&] { return ready_ && ready_->image == image && ready_->index == index; };
        if (!matches()) {
            if (want_ != std::pair(image, index)) {
                want_ = {image, index};
                ready_.reset();
                more_.notify_all();
            }
            if (!thread_.joinable()) {
                lock.unlock();
                auto read = std::make_shared<const Slice>(readSlice(image, index));
                lock.lock();
                ready_ = std::move(read);
            } else if (!more_.wait_for(lock, patience, matches)) {
                return nullptr;
            }
        }
        std::shared_ptr<const Slice> got = ready_;
        // The next one is read while this one is sent.
        if (!got->fault && thread_.joinable()) {
            if ((index + 1) * slice < images_[image].size)
                want_ = {image, index + 1};
            else if (image + 1 < images_.size())
                want_ = {image + 1, 0};
            ready_.reset();
            more_.notify_all();
        }
        return got;
    }

    // The stream goes: a thread held up in a read is left to end on its own.
    void close()
    {
        if (!thread_.joinable())
            return;
        bool reading = false;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            reading = reading_;
        }
        more_.notify_all();
        if (reading)
            thread_.detach();
        else
            thread_.join();
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        while (!closed_) {
            if (!want_ || ready_) {
                more_.wait(lock);
                continue;
            }
            const auto [image, index] = *want_;
            reading_ = true;
            lock.unlock();
            auto read = std::make_shared<const Slice>(readSlice(image, index));
            lock.lock();
            reading_ = false;
            if (want_ == std::pair(image, index)) {
                ready_ = std::move(read);
                more_.notify_all();
            }
        }
    }

    // Reads one slice, each image opened once while it is read; never more than
    // was measured: the bytes past it would be sent as others'. An image that
    // reads otherwise than it was measured is a fault of the slice.
    Slice readSlice(size_t image, qint64 index)
    {
        Slice out{image, index, {}, {}};
        const Image& img = images_[image];
        if (open_ != image) {
            if (fd_ >= 0)
                ::close(fd_);
            qint64 size = -1;
            fd_ = OwnFiles::openRead(img.path, OwnFiles::Kind::image, &size);
            open_ = image;
            if (fd_ < 0 || size != img.size) {
                out.fault = Fault{img.name + QStringLiteral(" changed while the payload was sent")};
                return out;
            }
        }
        if (fd_ < 0) {
            out.fault = Fault{img.name + QStringLiteral(" changed while the payload was sent")};
            return out;
        }
        const qint64 at = index * slice;
        const qint64 want = std::min(slice, img.size - at);
        out.bytes.resize(qsizetype(want));
        qint64 filled = 0;
        while (filled < want) {
            const ssize_t n = ::pread(fd_, out.bytes.data() + filled, size_t(want - filled), off_t(at + filled));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                out.fault = Fault{img.name + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)), true};
                return out;
            }
            if (n == 0)
                break;
            filled += n;
        }
        char more = 0;
        if (filled < want || (at + want == img.size && ::pread(fd_, &more, 1, off_t(img.size)) != 0))
            out.fault = Fault{img.name + QStringLiteral(" changed while the payload was sent")};
        return out;
    }

    const std::vector<Image> images_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable more_;
    std::optional<std::pair<size_t, qint64>> want_;
    std::shared_ptr<const Slice> ready_;
    bool closed_ = false;
    bool reading_ = false;
    // The reading thread's own.
    int fd_ = -1;
    size_t open_ = size_t(-1);
};

// A temporary file (owner-only) beside "payload.json", renamed over it once
// whole: the file is whole or absent.
class Target {
public:
    explicit Target(const Session& session)
        : path_(session.path(QStringLiteral("payload.json")))
        , out_(path_ + QStringLiteral(".XXXXXX"))
    {
        if (!out_.open())
            throw Payload::WriteError(QStringLiteral("cannot write %1: %2").arg(path_, out_.errorString()),
                                      JSONFile::systemError(out_));
    }

    void write(const char* data, qint64 size)
    {
        if (!FileIO::writeAll(out_.handle(), data, size_t(size))) {
            const int failed = errno == ENOSPC ? ENOSPC : EIO;
            throw Payload::WriteError(QStringLiteral("cannot write the upload payload: %1")
                                          .arg(QString::fromLocal8Bit(std::strerror(errno))),
                                      failed);
        }
    }

    void restart()
    {
        if (::ftruncate(out_.handle(), 0) != 0 || ::lseek(out_.handle(), 0, SEEK_SET) != 0)
            throw Payload::WriteError(
                QStringLiteral("cannot write the upload payload: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    }

    QString keep()
    {
        if (::rename(QFile::encodeName(out_.fileName()).constData(), QFile::encodeName(path_).constData()) != 0) {
            const int failed = errno;
            throw Payload::WriteError(
                QStringLiteral("cannot write %1: %2").arg(path_, QString::fromLocal8Bit(std::strerror(failed))),
                failed);
        }
        out_.setAutoRemove(false);
        return path_;
    }

private:
    QString path_;
    QTemporaryFile out_;
};

} // namespace

namespace Payload {

QJsonObject dictionary(const Session& session, const std::optional<QString>& selfName)
{
    QJsonObject o = frame(session, selfName);
    o.insert(QStringLiteral("shots"), images(session, session.meta().shots));
    o.insert(QStringLiteral("pins"), images(session, session.meta().pins));
    return o;
}

// The payload's text as runs at their places in the body: literal text, or an
// image's Base64.
struct Stream::Parts {
    struct Run {
        QByteArray text;
        qint64 at = 0;
        qint64 size = 0;
        std::optional<size_t> image; // its index in `images`
    };

    Parts(const Session& session, const std::optional<QString>& selfName, const QSet<QString>& leaveOut)
    {
        QByteArray head = compact(frame(session, selfName));
        head.chop(1);
        text(head);
        text(",\"shots\":");
        list(session, session.meta().shots, leaveOut);
        text(",\"pins\":");
        list(session, session.meta().pins, leaveOut);
        text("}");
        reader = ImageReader::start(images);
    }

    void text(const QByteArray& t)
    {
        runs.push_back({t, size, t.size(), std::nullopt});
        size += t.size();
    }

    // `[{"jpeg":"…",<record>},…]`, each image opened once to learn its size;
    // one that cannot be opened is left out, like the in-memory payload does.
    template <class T>
    void list(const Session& session, const std::vector<T>& items, const QSet<QString>& leaveOut)
    {
        text("[");
        bool first = true;
        for (const T& item : items) {
            if (leaveOut.contains(item.file))
                continue;
            Image image{item.file, session.path(item.file), 0, "\"," + compact(record(item)).mid(1)};
            const int fd = OwnFiles::openRead(image.path, OwnFiles::Kind::image, &image.size);
            if (fd < 0)
                continue;
            ::close(fd);
            text(first ? "{\"jpeg\":\"" : ",{\"jpeg\":\"");
            first = false;
            runs.push_back({{}, size, (image.size + 2) / 3 * 4, images.size()});
            size += runs.back().size;
            images.push_back(std::move(image));
            text(images.back().tail);
        }
        text("]");
    }

    std::vector<Run> runs;
    std::vector<Image> images;
    qint64 size = 0;
    std::shared_ptr<ImageReader> reader;
    // The slice the request takes from now.
    std::shared_ptr<const ImageReader::Slice> current;
    std::optional<QString> error;
    std::optional<QString> unreadable;
};

Stream::Stream(const Session& session, const std::optional<QString>& selfName, const QSet<QString>& leaveOut)
    : parts_(std::make_unique<Parts>(session, selfName, leaveOut))
{
}

Stream::~Stream()
{
    parts_->reader->close();
}

qint64 Stream::size() const
{
    return parts_->size;
}

const std::optional<QString>& Stream::error() const
{
    return parts_->error;
}

const std::optional<QString>& Stream::unreadable() const
{
    return parts_->unreadable;
}

qint64 Stream::read(qint64 offset, char* into, qint64 max, std::chrono::milliseconds patience)
{
    Parts& p = *parts_;
    max = std::min(max, p.size - offset);
    // The run that holds `offset`: the last one starting at or before it.
    auto run = std::upper_bound(p.runs.begin(), p.runs.end(), offset,
                                [](qint64 at, const Parts::Run& r) { return at < r.at; })
        - 1;
    qint64 made = 0;
    while (made < max && run != p.runs.end()) {
        const qint64 within = offset - run->at;
        if (run->size == 0) {
            ++run; // an empty image: nothing to read
            continue;
        }
        if (!run->image) {
            const qint64 n = std::min(run->size - within, max - made);
            std::memcpy(into + made, run->text.constData() + within, size_t(n));
            made += n;
            offset += n;
        } else {
            const size_t image = *run->image;
            // The group `within` falls in, and the slice that holds it.
            const qint64 group = within / 4;
            const qint64 index = group * 3 / slice;
            if (!p.current || p.current->image != image || p.current->index != index) {
                p.current = p.reader->get(image, index, patience);
                if (!p.current)
                    return made; // held up: the request judges the wait
                if (p.current->fault) {
                    p.error = p.current->fault->text;
                    if (p.current->fault->unreadable)
                        p.unreadable = p.images[image].name;
                    throw WriteError(*p.error);
                }
            }
            const auto* bytes = reinterpret_cast<const uchar*>(p.current->bytes.constData());
            const qint64 first = index * slice; // the slice's first byte in the image
            const qint64 end = first + p.current->bytes.size();
            qint64 byte = group * 3;
            qint64 skip = within % 4;
            // Whole groups straight into the request's buffer, the last of the
            // image and a group cut by the buffer's end through four characters.
            while (made < max && byte < end) {
                const qint64 room = max - made;
                const qint64 whole = std::min((end - byte) / 3, room / 4);
                if (skip == 0 && whole > 0) {
                    encodeGroups(bytes + (byte - first), whole * 3, into + made);
                    made += whole * 4;
                    offset += whole * 4;
                    byte += whole * 3;
                    continue;
                }
                char four[4];
                const qint64 n = std::min<qint64>(3, end - byte);
                encodeLast(bytes + (byte - first), n, four);
                const qint64 take = std::min(4 - skip, room);
                std::memcpy(into + made, four + skip, size_t(take));
                made += take;
                offset += take;
                if (skip + take < 4)
                    break;
                byte += n;
                skip = 0;
            }
        }
        // Else the buffer is full, or the next slice of the image follows.
        if (offset == run->at + run->size)
            ++run;
    }
    return made;
}

void streamed(const Session& session, const std::optional<QString>& selfName,
              const std::function<void(const std::shared_ptr<Stream>&)>& use)
{
    QSet<QString> leaveOut;
    bool laidOutAgain = false;
    for (;;) {
        const auto stream = std::make_shared<Stream>(session, selfName, leaveOut);
        try {
            use(stream);
            return;
        } catch (const std::exception&) {
            if (!stream->error())
                throw;
            const QString folder = QFileInfo(session.dir()).fileName();
            if (const auto& image = stream->unreadable(); image && !leaveOut.contains(*image)) {
                slog(QStringLiteral("upload payload: left out ") + Log::oneLine(*stream->error()));
                leaveOut.insert(*image);
                continue;
            }
            if (laidOutAgain)
                throw;
            laidOutAgain = true;
            slog(QStringLiteral("upload: ") + folder + QStringLiteral(": ") + Log::oneLine(*stream->error())
                 + QStringLiteral("; laying the payload out again as the images now stand"));
        }
    }
}

QString write(const Session& session, const std::optional<QString>& selfName)
{
    Target target(session);
    streamed(session, selfName, [&](const std::shared_ptr<Stream>& stream) {
        target.restart();
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        for (qint64 at = 0; at < stream->size();) {
            // No request here to give up: the disk is waited for.
            const qint64 n = stream->read(at, buffer.data(), buffer.size(), std::chrono::seconds(1));
            target.write(buffer.constData(), n);
            at += n;
        }
    });
    return target.keep();
}

void removeLeftovers(const QString& dir)
{
    // QTemporaryFile's names: "payload.json." and six characters.
    static const QRegularExpression name(QStringLiteral("^payload\\.json(\\.[A-Za-z0-9]{6})?$"));
    const QStringList entries = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QString& entry : entries) {
        // unlink removes a link itself, never what it points to.
        if (name.match(entry).hasMatch())
            ::unlink(QFile::encodeName(dir + u'/' + entry).constData());
    }
}

} // namespace Payload
