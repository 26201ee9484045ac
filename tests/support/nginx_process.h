// The nginx program run by the nginx fixture: started in the foreground, watched, stopped. nginx is
// a Linux program; a Windows test program under Wine starts it through Wine and hands it host paths.
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <thread>

class NginxProcess {
public:
    NginxProcess() = default;
    ~NginxProcess() { stop(); }
    NginxProcess(const NginxProcess&) = delete;
    NginxProcess& operator=(const NginxProcess&) = delete;

    // True when nginx (/usr/sbin/nginx, or VORLAN_NGINX) can be started from here.
    static bool available();
    // `path` as nginx must read it in its configuration (a host path).
    static QString host_path(const QString& path);

    // Starts nginx with `arguments` (host paths); its output goes to `output_path`, its pid file is
    // `pid_file`. nginx is killed with the test program if that ends without stopping it (POSIX).
    bool start(const QStringList& arguments, const QString& output_path, const QString& pid_file, QString& why);
    // True once nginx has ended (or never ran), waiting up to `wait_ms`.
    bool exited(int wait_ms)
    {
        if (!running())
            return true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        do {
            if (has_ended())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
    // Fast shutdown, then a kill if nginx still runs after five seconds. Idempotent.
    void stop()
    {
        if (!running())
            return;
        signal(false);
        if (!exited(5000)) {
            signal(true);
            exited(5000);
        }
    }

private:
    bool running() const;
    // One look; once nginx has ended the process is forgotten.
    bool has_ended();
    // SIGTERM (nginx's fast shutdown), or SIGKILL.
    bool signal(bool kill);
    qint64 pid_ = -1;    // nginx's process id once known
    QString pid_file_;   // where nginx records it (Windows: the started process is Wine's, not nginx)
    bool started_ = false;
};
