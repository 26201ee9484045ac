// Windows has no mounts for a test to make: nothing is mounted and the tests that need one skip.
#ifdef _WIN32
#include "support/scoped_mount.h"

ScopedMount::ScopedMount(const QString&, const QString&)
{
}

ScopedMount::~ScopedMount() = default;
#endif
