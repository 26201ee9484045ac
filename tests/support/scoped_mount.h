// A bind mount or a small tmpfs for the lifetime of an object (root only); always undone, even after a failed check.
#pragma once

#include <QByteArray>
#include <QString>

class ScopedMount {
public:
    // Binds `source` onto `target`; an empty `source` mounts a 64 KiB tmpfs there instead.
    ScopedMount(const QString& source, const QString& target);
    ~ScopedMount();
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;
    bool mounted() const { return mounted_; }

private:
    QByteArray target_;
    bool mounted_ = false;
};
