// Judges a member's bytes against what the update index records for it: its length and its SHA-256.
#pragma once

#include "net/sink.h"
#include "release/update_index.h"

#include <cstddef>

namespace release {

// The one check of a member's content, for bytes fetched into the game directory and for files
// already there. `expected` must outlive the validator.
class MemberValidator : public net::Validator {
public:
    explicit MemberValidator(const IndexMember& expected)
        : expected_(expected), digest_(Digest::Algorithm::Sha256, expected.sha256)
    {
    }
    void add(const char* data, std::size_t size) override
    {
        digest_.add(data, size);
        seen_ += static_cast<qint64>(size);
    }
    QString judge() override
    {
        if (seen_ != expected_.size)
            return QStringLiteral("%1 bytes where the index records %2").arg(seen_).arg(expected_.size);
        return digest_.judge();
    }
    // Bytes seen so far.
    qint64 seen() const { return seen_; }

private:
    const IndexMember& expected_;
    net::DigestValidator digest_;
    qint64 seen_ = 0;
};

}  // namespace release
