// Names in a release: the download file name and member landing, as pure rules.
#include "release/names.h"

#include <QRegularExpression>

#include <algorithm>

namespace release {

namespace {

// Limited to ASCII because it recognises drive letters; QChar::isLetter would also accept letters
// such as "é".
bool is_ascii_letter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

}  // namespace

bool is_windows_reserved_character(QChar c)
{
    // Both slashes are left out, as member_components treats them as separators before it applies
    // this test.
    return QStringLiteral(":<>|\"?*").contains(c);
}

bool is_windows_device_name(const QString& name)
{
    // The name must match as a whole or up to its first dot: "con" and "COM1.txt" match, "CONSOLE"
    // and "COM0" do not.
    static const QRegularExpression device(QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\\..*)?$"),
                                           QRegularExpression::CaseInsensitiveOption);
    return device.match(name).hasMatch();
}

bool windows_refuses_name(const QString& name)
{
    return std::any_of(name.begin(), name.end(), is_windows_reserved_character) || is_windows_device_name(name);
}

QString download_file_name(const QString& update_url)
{
    // lastIndexOf gives -1 when a separator is absent, so text without any slash is taken whole
    // from position 0. "files/game.zip" gives "game.zip", and "files/" leaves nothing and falls
    // back to the fixed name.
    const int cut = std::max(update_url.lastIndexOf(QLatin1Char('/')), update_url.lastIndexOf(QLatin1Char('\\')));
    const QString name = update_url.mid(cut + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("update.zip");
    return name;
}

QStringList member_components(const QString& member_name, bool windows_rules)
{
    QString name = member_name;
    const int nul = name.indexOf(QChar(0));
    if (nul >= 0)
        name.truncate(nul);
    // Has to happen before the split and the prefix tests, which look for forward slashes only.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));

    QStringList parts = name.split(QLatin1Char('/'));
    if (name.startsWith(QLatin1String("//"))) {
        // UNC prefix "//server/share": two empty parts, then server and share.
        parts = parts.mid(4);
    } else if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && is_ascii_letter(name.at(0))) {
        // "C:/a" and "C:a" both end as "a": the first part loses its drive and, if that leaves it
        // empty, is dropped below.
        parts.first().remove(0, 2);
    }

    QStringList components;
    for (QString part : parts) {
        if (windows_rules) {
            // The order matters: characters are replaced and trailing dots removed before the
            // device test, so that it judges the final name. "a?." becomes "a_" and "NUL.txt"
            // becomes "_NUL.txt".
            std::replace_if(part.begin(), part.end(), is_windows_reserved_character, QLatin1Char('_'));
            while (part.endsWith(QLatin1Char('.')))
                part.chop(1);
            // A device name, with any extension, would open the device.
            if (is_windows_device_name(part))
                part.prepend(QLatin1Char('_'));
        }
        // A ".." is dropped, not resolved, so "a/../b" gives a and b, and no component can lead
        // upwards.
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            continue;
        components.append(part);
    }
    return components;
}

bool lands_where_named(const QString& member_name, const QStringList& components)
{
    QString name = member_name;
    // Folder names end in a slash that the joined components lack, so "dir/" still counts as
    // landing where named, while "./a" does not.
    while (name.endsWith(QLatin1Char('/')))
        name.chop(1);
    return components.join(QLatin1Char('/')) == name;
}

QString escaped_name(const QByteArray& bytes)
{
    QString text;
    for (const char byte : bytes) {
        // Where char is signed, bytes from 0x80 up would be negative and print as wrong
        // hexadecimal numbers.
        const auto value = static_cast<unsigned char>(byte);
        // The backslash is escaped too, as \x5C, so an escape in the result cannot be confused
        // with the same characters in the name.
        if (value >= 0x20 && value < 0x7f && value != '\\')
            text += QLatin1Char(byte);
        else
            text += QStringLiteral("\\x") + QString::number(value, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    }
    return text;
}

QString escaped_name(const QString& name)
{
    QString text;
    // Going by code points keeps a surrogate pair together as one character.
    for (const uint code_point : name.toUcs4()) {
        const QString character = QString::fromUcs4(&code_point, 1);
        // Printable characters outside ASCII stay readable here; others are escaped by their UTF-8
        // bytes, so U+200B becomes \xE2\x80\x8B.
        if (QChar::isPrint(code_point) && code_point != '\\')
            text += character;
        else
            text += escaped_name(character.toUtf8().isEmpty() ? QByteArray(1, '\0') : character.toUtf8());
    }
    return text;
}

}  // namespace release
