// Streaming a request's body: sinks that take it (a file in place or under a temporary name, memory),
// validators that see the same bytes in the same pass, and the one loop that drives them.
#pragma once

#include "core/digest.h"
#include "net/http_client.h"
#include "platform/safe_files.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QFileDevice;

namespace net {

// Sees every byte its sink takes, in order, and judges the body once it is complete.
class Validator {
public:
    virtual ~Validator() = default;
    virtual void add(const char* data, std::size_t size) = 0;
    // Empty when the body passes, else why not. Called once, after the last add().
    virtual QString judge() = 0;
};

// A digest of the body, compared (without regard to letter case) with an expected one when given.
class DigestValidator : public Validator {
public:
    explicit DigestValidator(Digest::Algorithm algorithm, const std::optional<QString>& expected = std::nullopt);
    void add(const char* data, std::size_t size) override;
    QString judge() override;
    // Forgets every byte seen: the body starts again from its first byte.
    void restart();
    // The body's digest in hex; known once judged.
    const QString& hex() const { return hex_; }

private:
    Digest::Algorithm algorithm_;
    std::optional<Digest> digest_;
    std::optional<QString> expected_;
    QString hex_;
};

// Where a body goes. Not thread-safe: one request drives it. The validators are not owned; they
// must outlive the sink's use.
class Sink {
public:
    virtual ~Sink() = default;
    void add_validator(Validator* validator) { validators_.push_back(validator); }
    const std::vector<Validator*>& validators() const { return validators_; }

    // Once the answer is known to carry the body, before its first byte. An error text, or empty.
    virtual QString open() = 0;
    // False once the body can no longer be taken; finish() then gives the reason.
    virtual bool write(const char* data, std::size_t size) = 0;
    // After the last byte: everything written and closed (the validators have seen it all). An
    // error text, or empty.
    virtual QString finish() = 0;
    // The validators passed: the body becomes what it is meant to be. An error text, or empty.
    virtual QString commit() { return {}; }
    // The body is not wanted: a temporary file is removed; a file written in place is closed and
    // left to its owner's rules.
    virtual void abort() {}

protected:
    void feed_validators(const char* data, std::size_t size);

private:
    std::vector<Validator*> validators_;
};

// The body into a file. InPlace truncates `path` and writes into it; Append writes after what `path`
// already holds (a body continued from a kept part); TemporaryName writes beside it and renames over
// `path` only on commit(), so a partial or refused body never shows under that name. None of them
// writes through a link or into a file that has another name elsewhere (a hard link): InPlace puts
// a new file in place of such an entry, Append refuses it (open() fails), TemporaryName creates a
// new file and renames it over the entry itself.
// With a background writer, writing and validation run on a thread of their own, so the receiving
// thread goes straight back to the socket (chunks change threads in 256 KiB batches).
class FileSink : public Sink {
public:
    enum class Policy { InPlace, Append, TemporaryName };
    enum class Writer { Inline, Background };

    FileSink(const QString& path, Policy policy, Writer writer = Writer::Inline);
    ~FileSink() override;

    QString open() override;
    bool write(const char* data, std::size_t size) override;
    QString finish() override;
    QString commit() override;
    void abort() override;
    // Changes the policy before open(), for a caller that learns from the answer's headers whether
    // the body continues the file or replaces it.
    void set_policy(Policy policy) { policy_ = policy; }

private:
    class BatchWriter;
    bool consume(const char* data, std::size_t size);

    QString path_;
    Policy policy_;
    Writer writer_kind_;
    std::unique_ptr<QFile> file_;
    // TemporaryName: the folder the temporary file was created in, kept open for the rename, and
    // the temporary file's name there (empty once it is gone or renamed).
    std::unique_ptr<platform::FolderBeneath> folder_;
    QString temporary_;
    std::unique_ptr<BatchWriter> writer_;  // declared after the file: stopped before it closes
    QString error_;
};

// The body kept in memory.
class MemorySink : public Sink {
public:
    QString open() override;
    bool write(const char* data, std::size_t size) override;
    QString finish() override { return {}; }
    const QByteArray& body() const { return body_; }

private:
    QByteArray body_;
};

// How a streamed body ended; exactly one holds. Callers turn it into their own failure with a
// switch over every ending, so a new ending cannot slip past one of them.
enum class StreamEnding {
    Committed,     // the whole body reached the sink, the validators passed, the sink committed it
    Cancelled,     // options.stop_flag ended it
    Failed,        // the request failed (http.error says why; http.range_ignored when a range was refused)
    TooLarge,      // the body passed its bound (http.error says so; the sink is aborted)
    SinkFailed,    // the sink could not take or keep the body (error says why)
    Refused,       // the whole body reached the sink, and a validator refused it (error says why)
    NotCommitted,  // the whole body reached the sink and passed, and the sink could not commit it (error)
};

struct StreamResult {
    StreamEnding ending = StreamEnding::Failed;
    HttpResult http;  // the request's outcome (its body went to the sink)
    QString error;    // the sink's failure or the validator's verdict; for the others, see http.error

    bool ok() const { return ending == StreamEnding::Committed; }
    // The whole body reached the sink and was finished, whatever the validators or the commit said.
    bool complete() const
    {
        return ending == StreamEnding::Committed || ending == StreamEnding::Refused
            || ending == StreamEnding::NotCommitted;
    }
};

struct StreamCallbacks {
    // The final answer's headers, before the sink opens (also for an empty body).
    std::function<void(const HttpResult& headers)> on_headers;
    // After each chunk has gone to the sink: the bytes taken so far.
    std::function<void(qint64 done)> on_progress;
    // A body larger than this many bytes is refused as it arrives, at its first byte beyond (0: no
    // bound). A range is bounded by its own length in any case (see HttpOptions::range). Read at
    // every chunk, so on_headers may narrow it once the answer says what it holds.
    qint64 max_bytes = 0;
};

// The one write loop: GET `url` into `sink`, validators fed on the way and judged at the end; a
// refused body is never committed. options.stop_flag is looked at before every chunk as well.
StreamResult stream(const QString& url, const HttpOptions& options, Sink& sink, const StreamCallbacks& callbacks = {});

// A body taken whole into memory, refused at its first byte beyond `max_bytes` (0: no bound).
struct MemoryBody {
    enum class Ending { Complete, TooLarge, Cancelled, Failed };
    Ending ending = Ending::Failed;
    QByteArray body;  // the whole body when Complete, else empty
    HttpResult http;  // the answer; for TooLarge and Failed, http.error says why
};
MemoryBody fetch_into_memory(const QString& url, const HttpOptions& options, qint64 max_bytes);

}  // namespace net
