// Windows forms of the OS-dependent test helpers.
#ifdef _WIN32
#include "support/test_os.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <windows.h>
#include <wincrypt.h>

#include <cstdlib>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

// Windows has no account that bypasses a folder's ACL the way root does (and Wine maps files to
// the host user's permissions, so the plain test user is refused as on Linux).
bool running_as_root()
{
    return false;
}

bool permission_locks_ignored()
{
    return true;
}

// CreateHardLinkW wants the new name first and the existing file second, the reverse of this
// helper's parameters. The converted strings are temporaries that live until the whole call
// expression ends, so the pointers taken from them hold for the call.
bool make_hard_link(const QString& existing, const QString& link)
{
    return CreateHardLinkW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(link).utf16()),
                           reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(existing).utf16()), nullptr) != 0;
}

bool make_fifo(const QString&)
{
    return false;  // named pipes live outside the file system here
}

bool returns_without_blocking_on(const QString&, const std::function<void()>& call, int)
{
    // The call runs on the calling thread with no timer beside it, so true is reached only once it
    // has returned.
    call();
    return true;
}

bool file_system_links_supported()
{
    return false;
}

void start_sleeping_program(QProcess& process)
{
    // The stand-in notes how it was started in its working folder: a folder of its own.
    static QTemporaryDir notes;
    // setProcessEnvironment replaces the child's whole environment, so the system's variables are
    // copied first and the new one is added to them.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VORLAN_CHILD_SLEEP_MS"), QStringLiteral("30000"));
    process.setProcessEnvironment(environment);
    // The folder object is static: it outlasts this function, is shared by later calls and is
    // removed when the test program ends.
    process.setWorkingDirectory(notes.path());
    process.start(QStringLiteral(VORLAN_TEST_CHILD_BINARY), {});
}

QString sleeping_program_name()
{
    return QFileInfo(QStringLiteral(VORLAN_TEST_CHILD_BINARY)).fileName();
}

bool execute_bits_supported()
{
    return false;
}

QString game_program_name(const QString& stem)
{
    return stem + QStringLiteral(".exe");
}

// Gives two files to write side by side: the child binary under `path`, and its instructions under
// the same name plus ".orders". A program with sleep_ms 500 and exit_code 3 and no cwd_note gets
// the text "sleep_ms=500\nexit=3\n".
std::vector<std::pair<QString, QByteArray>> game_program_files(const QString& path, const GameProgram& program)
{
    QFile child(QStringLiteral(VORLAN_TEST_CHILD_BINARY));
    const QByteArray binary = child.open(QIODevice::ReadOnly) ? child.readAll() : QByteArray();
    QByteArray orders;
    if (!program.cwd_note.isEmpty())
        orders += "cwd_note=" + program.cwd_note.toUtf8() + "\n";
    orders += "sleep_ms=" + QByteArray::number(program.sleep_ms) + "\nexit=" + QByteArray::number(program.exit_code) + "\n";
    return {{path, binary}, {path + QStringLiteral(".orders"), orders}};
}

bool running_under_wine()
{
    // Wine's ntdll exports its version; Windows' does not.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool send_signal(qint64, int)
{
    return false;
}

void set_environment(const char* name, const QString& value)
{
    ::_wputenv_s(QString::fromLatin1(name).toStdWString().c_str(), value.toStdWString().c_str());
}

int open_capture_file(const QString& path)
{
    // _O_BINARY keeps "\n" from being written as "\r\n", and _O_NOINHERIT keeps the descriptor out
    // of child processes. The result is -1 on failure; otherwise the caller has to close it.
    return ::_wopen(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                    _O_WRONLY | _O_CREAT | _O_TRUNC | _O_NOINHERIT | _O_BINARY, _S_IREAD | _S_IWRITE);
}

UserTrustedRoot::UserTrustedRoot(const QString& pem_path)
{
    QFile file(pem_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QByteArray pem = file.readAll();
    const int begin = pem.indexOf("-----BEGIN CERTIFICATE-----");
    const int end = pem.indexOf("-----END CERTIFICATE-----");
    // This also covers a missing END line, because its -1 is below any valid `begin`.
    if (begin < 0 || end < begin)
        return;
    // The BEGIN line is 27 characters long. With begin 0 and end 900, mid(27, 873) is the base64
    // text; simplified() turns its line breaks into spaces, which are then removed before
    // decoding.
    const QByteArray der = QByteArray::fromBase64(pem.mid(begin + 27, end - begin - 27).simplified().replace(' ', ""));
    HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
    if (store == nullptr)
        return;
    // The context remains valid after the store is closed with flags 0, and the destructor needs
    // it to find the certificate again.
    PCCERT_CONTEXT added = nullptr;
    if (::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.constData()),
                                           static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, &added))
        added_ = added;
    ::CertCloseStore(store, 0);
}

UserTrustedRoot::~UserTrustedRoot()
{
    // Deleting frees the context too.
    if (added_ != nullptr)
        ::CertDeleteCertificateFromStore(static_cast<PCCERT_CONTEXT>(added_));
}

FileSizeLimit::FileSizeLimit(qint64)
{
}

FileSizeLimit::~FileSizeLimit() = default;

bool FileSizeLimit::supported()
{
    return false;
}
#endif
