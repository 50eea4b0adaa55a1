#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace zolvantia::testnet {

// A certificate authority made fresh at run time, and one server certificate
// it signed for 127.0.0.1 and localhost. Clients under test trust the CA only
// through their test-only API (the PEM text or a file written here), never
// through the environment.
class TestCa {
  public:
    // Generates the CA and the leaf (P-256 keys, SHA-256 signatures).
    // Throws std::runtime_error when OpenSSL fails.
    TestCa();
    // A CA made elsewhere (the demo network's, made by a script at build time): its
    // certificate and a server certificate it signed, with that certificate's key,
    // all PEM. Throws std::runtime_error when one does not parse, the key does not
    // belong to the server certificate or the CA did not sign it.
    TestCa(std::string ca_pem, std::string leaf_cert_pem, std::string leaf_key_pem);

    // One CA shared by every server of the process that is not given its own:
    // clients need the CA only once per test binary.
    static std::shared_ptr<const TestCa> shared();

    // The CA certificate, PEM.
    const std::string& ca_pem() const { return ca_pem_; }
    // Writes the CA certificate (PEM) to `file`, replacing it. Throws
    // std::runtime_error when the file cannot be written.
    void write_ca_pem(const std::filesystem::path& file) const;

    // The server certificate (subjectAltName IP:127.0.0.1, DNS:localhost) and
    // its private key, PEM; used by Server.
    const std::string& leaf_cert_pem() const { return leaf_cert_pem_; }
    const std::string& leaf_key_pem() const { return leaf_key_pem_; }

  private:
    std::string ca_pem_;
    std::string leaf_cert_pem_;
    std::string leaf_key_pem_;
};

}  // namespace zolvantia::testnet
