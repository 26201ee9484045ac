// The signal object through which every worker task reports.
#include "workers/worker_signals.h"

namespace {

// Queued delivery copies arguments through the meta-type system, so the record types are registered once.
const int registered = [] {
    qRegisterMetaType<Manifest>("Manifest");
    qRegisterMetaType<UpdateRecord>("UpdateRecord");
    qRegisterMetaType<ProgressRecord>("ProgressRecord");
    return 0;
}();

}  // namespace

WorkerSignals::WorkerSignals(QObject* parent) : QObject(parent)
{
    (void)registered;
}

std::optional<QString> manifest_text(const Manifest& object, const char* key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}
