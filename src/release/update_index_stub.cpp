// Stand-in for the update index module until its own branch lands; removed then.
#include "release/install_check.h"
#include "release/update_index.h"

#include "platform/platform.h"
#include "release/names.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace release {

// Turns an index body into checked members and back into JSON, and compares an installed game
// folder with such an index. Parsing hashes the bytes before it reads any of them, then takes
// members only in ascending order of their ranges. The comparison walks the same list and answers
// with positions in it, so its result has meaning only beside the index it was given. No state is
// kept between calls, and a refused body leaves as an exception, without a partial index.
UpdateIndex parse_update_index(const QByteArray& body, const QString& expected_sha256)
{
    // toHex writes lower-case digits, so the expected text is lowered first and either case
    // matches.
    if (QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex()) != expected_sha256.toLower())
        throw std::runtime_error("checksum of the update index does not match");
    const nlohmann::json doc = nlohmann::json::parse(body.constData(), body.constData() + body.size());
    UpdateIndex index;
    index.archive_size = doc.at("archive_size").get<qint64>();
    index.archive_sha256 = QString::fromStdString(doc.at("archive_sha256").get<std::string>());
    // One past the last byte of the previous member. With a member at 0 of length 100, the next
    // may start at 100 or later; one starting at 90 is refused.
    qint64 end = 0;
    for (const auto& m : doc.at("members")) {
        IndexMember member;
        member.path = QString::fromStdString(m.at("path").get<std::string>());
        member.size = m.at("size").get<qint64>();
        member.sha256 = QString::fromStdString(m.at("sha256").get<std::string>());
        member.mode = m.at("mode").get<quint32>();
        member.method = m.at("method").get<int>();
        member.offset = m.at("offset").get<qint64>();
        member.length = m.at("length").get<qint64>();
        if (member_components(member.path, platform::is_windows).isEmpty())
            throw std::runtime_error("member name has no place in the game folder");
        // A range may end exactly at archive_size, and gaps between members are allowed.
        if (member.offset < end || member.length <= 0 || member.offset + member.length > index.archive_size)
            throw std::runtime_error("member range outside the archive or overlapping");
        end = member.offset + member.length;
        index.members.push_back(member);
    }
    return index;
}

QByteArray serialize_update_index(const UpdateIndex& index)
{
    nlohmann::json doc;
    doc["archive_size"] = index.archive_size;
    doc["archive_sha256"] = index.archive_sha256.toStdString();
    doc["members"] = nlohmann::json::array();
    for (const IndexMember& m : index.members)
        doc["members"].push_back({{"path", m.path.toStdString()}, {"size", m.size}, {"sha256", m.sha256.toStdString()},
                                  {"mode", m.mode}, {"method", m.method}, {"offset", m.offset}, {"length", m.length}});
    return QByteArray::fromStdString(doc.dump());
}

std::vector<std::size_t> find_changed_members(const QString& game_dir, const UpdateIndex& index,
        const std::atomic<bool>* cancelled, const std::function<void(qint64, qint64)>& progress)
{
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < index.members.size(); ++i) {
        // Looked at once per member, so a hash already begun runs to its end. After a cancel the
        // list covers only the members compared so far.
        if (cancelled != nullptr && cancelled->load())
            break;
        const IndexMember& m = index.members[i];
        QFile file(QDir(game_dir).filePath(member_components(m.path, platform::is_windows).join('/')));
        // A file that cannot be opened or has another size counts as changed at once, which spares
        // hashing it.
        if (!file.open(QIODevice::ReadOnly) || file.size() != m.size) {
            changed.push_back(i);
            continue;
        }
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(&file);
        if (QString::fromLatin1(hash.result().toHex()) != m.sha256)
            changed.push_back(i);
    }
    if (progress)
        progress(0, 0);
    return changed;
}

}  // namespace release
