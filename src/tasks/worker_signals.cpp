// The signals every worker task reports through, and the one table of failure names.
#include "tasks/worker_signals.h"

namespace {

// Queued delivery copies arguments through the meta-type system, so the types are registered once.
const int registered = [] {
    // This lambda runs during static initialization of this unit. Its returned 0 means nothing; it
    // only gives the constant a value.
    qRegisterMetaType<FailureKind>("FailureKind");
    qRegisterMetaType<ProgressRecord>("ProgressRecord");
    return 0;
}();

}  // namespace

QString failure_type_name(FailureKind kind)
{
    // The switch has no default, so a compiler that warns about unhandled enumerators points at
    // any kind added to FailureKind without a name here.
    switch (kind) {
    case FailureKind::Cancelled:
        return QStringLiteral("Cancelled");
    case FailureKind::Network:
        return QStringLiteral("Network Error");
    case FailureKind::ServerData:
        return QStringLiteral("Server Data Error");
    case FailureKind::Signature:
        return QStringLiteral("Signature Error");
    case FailureKind::Download:
        return QStringLiteral("Download Error");
    case FailureKind::Checksum:
        return QStringLiteral("Checksum Error");
    case FailureKind::DiskSpace:
        return QStringLiteral("Disk Space Error");
    case FailureKind::File:
        return QStringLiteral("File Error");
    case FailureKind::Extraction:
        return QStringLiteral("Extraction Error");
    case FailureKind::Index:
        return QStringLiteral("Index Error");
    case FailureKind::Verification:
        return QStringLiteral("Verification Error");
    case FailureKind::LauncherUpdate:
        return QStringLiteral("Launcher Update Error");
    case FailureKind::Unexpected:
        return QStringLiteral("Unexpected Error");
    }
    // Reached only by a value outside the enumerators, such as a cast integer; the caller then
    // gets a null string.
    return {};
}

// Naming `registered` marks the constant as used. The registration does not depend on this call,
// so building more signal objects registers nothing again.
WorkerSignals::WorkerSignals(QObject* parent) : QObject(parent)
{
    (void)registered;
}
