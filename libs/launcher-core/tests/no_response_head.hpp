#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "testnet/test_ca.hpp"

namespace zolvantia::core {

// A TLS server on 127.0.0.1 that takes the handshake and the request head, then
// writes `answer` (possibly nothing) and closes: the request went out, but no
// response head ever comes back.
class NoResponseHead {
  public:
    explicit NoResponseHead(std::string answer) : answer_(std::move(answer)) {
        const auto ca = testnet::TestCa::shared();
        ctx_ = SSL_CTX_new(TLS_server_method());
        BIO* cert_bio = BIO_new_mem_buf(ca->leaf_cert_pem().data(),
                                        static_cast<int>(ca->leaf_cert_pem().size()));
        BIO* key_bio =
            BIO_new_mem_buf(ca->leaf_key_pem().data(), static_cast<int>(ca->leaf_key_pem().size()));
        X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
        EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
        const bool loaded = ctx_ != nullptr && cert != nullptr && key != nullptr &&
                            SSL_CTX_use_certificate(ctx_, cert) == 1 &&
                            SSL_CTX_use_PrivateKey(ctx_, key) == 1;
        X509_free(cert);
        EVP_PKEY_free(key);
        BIO_free(cert_bio);
        BIO_free(key_bio);
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (!loaded || fd_ < 0 ||
            ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::listen(fd_, 16) != 0) {
            throw std::runtime_error("cannot start the silent TLS server");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~NoResponseHead() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
        SSL_CTX_free(ctx_);
    }
    NoResponseHead(const NoResponseHead&) = delete;
    NoResponseHead& operator=(const NoResponseHead&) = delete;

    std::string url(std::string_view path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    int requests() const { return requests_; }

  private:
    void serve() {
        while (!stop_) {
            pollfd wait{fd_, POLLIN, 0};
            if (::poll(&wait, 1, 50) <= 0) {
                continue;
            }
            const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                continue;
            }
            // Generous: the client may be held up for seconds on a loaded machine.
            const timeval limit{60, 0};
            ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, connection);
            if (SSL_accept(ssl) == 1) {
                std::string head;
                char buffer[4096];
                while (head.find("\r\n\r\n") == std::string::npos) {
                    const int got = SSL_read(ssl, buffer, sizeof buffer);
                    if (got <= 0) {
                        break;
                    }
                    head.append(buffer, static_cast<std::size_t>(got));
                }
                if (head.find("\r\n\r\n") != std::string::npos) {
                    ++requests_;
                    if (!answer_.empty()) {
                        SSL_write(ssl, answer_.data(), static_cast<int>(answer_.size()));
                    }
                    SSL_shutdown(ssl);
                }
            }
            SSL_free(ssl);
            ::close(connection);
        }
    }

    std::string answer_;
    SSL_CTX* ctx_ = nullptr;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace zolvantia::core
