// The texts of release::Message.
#include "release/messages.h"

namespace release {

QString message_text(Message message)
{
    // There is no default label, so a compiler's switch warning can point out an enumerator that
    // was added without a text.
    switch (message) {
    case Message::InvalidData:
        return QStringLiteral("Invalid data format received.");
    case Message::VersionMissing:
        return QStringLiteral("Version info missing from server response.");
    case Message::UpdateUrlMissing:
        return QStringLiteral("Update URL is missing.");
    case Message::VerificationFailed:
        return QStringLiteral("File verification failed.");
    case Message::NoServers:
        return QStringLiteral("No servers available.");
    case Message::UnknownServer:
        return QStringLiteral("Unknown");
    case Message::ExecutableNotFound:
        return QStringLiteral("Game executable not found");
    case Message::Offline:
        return QStringLiteral("Error / Offline");
    }
    // Reached only by a value that matches none of the cases, for example one cast from an
    // integer; the caller then gets an empty text.
    return QString();
}

}  // namespace release
