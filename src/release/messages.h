// The words the launcher shows about a release, in one table, so that vorlan-publish quotes what
// players would see from the same place.
#pragma once

#include <QString>

namespace release {

enum class Message {
    InvalidData,         // the manifest is no JSON object within its bounds
    VersionMissing,      // the manifest names no version
    UpdateUrlMissing,    // the manifest names no archive
    VerificationFailed,  // the archive or a member is not what its SHA-256 says
    NoServers,           // the manifest lists no server
    UnknownServer,       // the card of a server without a name
    ExecutableNotFound,  // PLAY finds no program where the server says
    Offline,             // the action button while no manifest is accepted
};

QString message_text(Message message);

}  // namespace release
