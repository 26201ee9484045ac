// A bind mount or a small tmpfs for the lifetime of an object (root only); always undone, even after a failed check.
#ifndef _WIN32
#include "support/scoped_mount.h"

#include <QFile>

#include <sys/mount.h>

ScopedMount::ScopedMount(const QString& source, const QString& target) : target_(QFile::encodeName(target))
{
    const int r = source.isEmpty()
        ? ::mount("tmpfs", target_.constData(), "tmpfs", 0, "size=64k")
        : ::mount(QFile::encodeName(source).constData(), target_.constData(), nullptr, MS_BIND, nullptr);
    mounted_ = r == 0;
}

ScopedMount::~ScopedMount()
{
    // Detached, so a file still open below it cannot keep the mount in place.
    if (mounted_)
        ::umount2(target_.constData(), MNT_DETACH);
}
#endif
