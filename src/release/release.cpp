// Reading a manifest into the release it describes.
#include "release/release.h"

#include "release/messages.h"
#include "release/release_signature.h"

namespace release {

// Turns a parsed manifest into plain values. release_from collects the top-level fields, keeps the
// raw server array, then has servers_from build the typed list from that copy. Missing texts stay
// empty optionals, except a server's name, which falls back to a message text.
std::vector<Server> servers_from(const Manifest& server_list)
{
    std::vector<Server> servers;
    if (!server_list.is_array())
        return servers;
    servers.reserve(server_list.size());
    for (const Manifest& entry : server_list) {
        Server server;
        server.name = text_value(entry, "name").value_or(message_text(Message::UnknownServer));
        server.image_url = text_value(entry, "image_url");
        server.exe = text_value(entry, "exe");
        servers.push_back(std::move(server));
    }
    return servers;
}

Release release_from(const Manifest& manifest)
{
    Release release;
    release.update = update_record_from(manifest, release.ignored);
    release.launcher_version = text_value(manifest, "launcher_version");
    release.launcher_update_url = text_value(manifest, "launcher_update_url");
    release.background_url = text_value(manifest, "background_url");
    release.icon_url = text_value(manifest, "icon");
    if (manifest.is_object()) {
        const auto list = manifest.find("servers");
        if (list != manifest.end() && list->is_array())
            release.server_list = *list;
    }
    release.servers = servers_from(release.server_list);
    release.installers = launcher_installers_from(manifest);
    release.next = next_release_from(manifest, release.ignored);
    if (const std::optional<QString> signed_at = text_value(manifest, "signed_at"))
        release.signed_at = parse_time(*signed_at);
    return release;
}

}  // namespace release
