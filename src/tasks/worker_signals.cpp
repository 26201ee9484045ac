// The signal object through which every worker task reports.
#include "tasks/worker_signals.h"

namespace {

// Queued delivery copies arguments through the meta-type system, so the record types are registered once.
const int registered = [] {
    qRegisterMetaType<release::Release>("release::Release");
    qRegisterMetaType<UpdateRecord>("UpdateRecord");
    qRegisterMetaType<ProgressRecord>("ProgressRecord");
    return 0;
}();

}  // namespace

WorkerSignals::WorkerSignals(QObject* parent) : QObject(parent)
{
    (void)registered;
}
