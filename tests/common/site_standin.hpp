#pragma once
// The stand-in quib site on a free port of 127.0.0.1, started for one test and killed after it, and
// a bare socket server for answers the stand-in cannot give (no Content-Length, a body cut short).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "loopback.hpp"
#include "support/child_process.hpp"
#include "support/http_client.hpp"

namespace quib::test {

class SiteStandin {
public:
    // Nothing when the stand-in could not be started; the reason is in `failure`. `extra` goes on its
    // command line; with "--https FOLDER" among it, the site speaks https and `ca_file` is the CA
    // to trust.
    static std::optional<SiteStandin> start(std::string& failure, std::vector<std::string> extra = {},
                                            std::filesystem::path ca_file = {}) {
        support::ChildCommand command;
        command.program = "/usr/bin/python3.11";
        command.args = {std::string(QUIB_SOURCE_DIR) + "/standins/quib_site.py", "--port", "0"};
        command.args.insert(command.args.end(), extra.begin(), extra.end());
        auto child = support::ChildProcess::spawn(command);
        if (!child) {
            failure = child.error();
            return std::nullopt;
        }
        // Its first line names the address: "quib site stand-in on http(s)://127.0.0.1:PORT".
        auto out = child->take_stdout();
        std::string line;
        char c = 0;
        while (::read(out.get(), &c, 1) == 1 && c != '\n') line += c;
        auto at = line.find("http://");
        if (at == std::string::npos) at = line.find("https://");
        if (at == std::string::npos) {
            failure = "the stand-in site did not say where it listens: " + line;
            return std::nullopt;
        }
        return SiteStandin(std::move(*child), std::move(out), line.substr(at), std::move(ca_file));
    }

    const std::string& origin() const { return origin_; }

    // POST /_control with `change`; whether the site took it.
    bool control(const nlohmann::json& change) const {
        support::HttpRequest request;
        request.url = origin_ + "/_control";
        request.method = "POST";
        request.headers = {{"Content-Type", "application/json"}};
        request.body = change.dump();
        request.body_limit = 64 * 1024 * 1024;
        request.ca_file = ca_file_;
        const auto answer = support::http_send(request);
        return answer && answer->status == 200;
    }

    // Every request the site has seen (method, path, headers, body), oldest first.
    nlohmann::json requests() const {
        support::HttpRequest request;
        request.url = origin_ + "/_control/requests";
        request.body_limit = 64 * 1024 * 1024;
        request.ca_file = ca_file_;
        const auto answer = support::http_send(request);
        if (!answer) return nlohmann::json::array();
        return nlohmann::json::parse(answer->body).at("requests");
    }

private:
    SiteStandin(support::ChildProcess child, support::UniqueFd out, std::string origin, std::filesystem::path ca_file)
        : child_(std::move(child)), out_(std::move(out)), origin_(std::move(origin)), ca_file_(std::move(ca_file)) {}

    support::ChildProcess child_;   // killed and reaped when the test ends
    support::UniqueFd out_;
    std::string origin_;
    std::filesystem::path ca_file_;
};

// Answers every connection with the same bytes, written as given, then closes it.
class RawServer {
public:
    explicit RawServer(std::string reply) : reply_(std::move(reply)) {
        const auto listener = listen_on_loopback(8);
        listener_ = listener.fd;
        if (listener_ < 0) return;
        origin_ = "http://127.0.0.1:" + std::to_string(listener.port);
        thread_ = std::jthread([this] { serve(); });
    }
    ~RawServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    const std::string& origin() const { return origin_; }

private:
    void serve() {
        while (!stop_) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0) continue;
            const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) continue;
            // Read the request head before answering, so the client is not cut off mid-send.
            std::string head;
            char buffer[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                pollfd readable{peer, POLLIN, 0};
                if (::poll(&readable, 1, 2000) <= 0) break;
                const auto got = ::read(peer, buffer, sizeof buffer);
                if (got <= 0) break;
                head.append(buffer, static_cast<std::size_t>(got));
            }
            std::size_t sent = 0;
            while (sent < reply_.size()) {
                const auto wrote = ::send(peer, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
                if (wrote <= 0) break;
                sent += static_cast<std::size_t>(wrote);
            }
            ::close(peer);
        }
    }

    std::string reply_;
    int listener_ = -1;
    std::string origin_;
    std::atomic<bool> stop_{false};
    std::jthread thread_;
};

}  // namespace quib::test
