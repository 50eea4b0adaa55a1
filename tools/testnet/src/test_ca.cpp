/*
 * Builds a two-level certificate chain with OpenSSL for local TLS tests: a self-signed P-256 CA
 * and a localhost server certificate that the CA signs, kept only as PEM text. The default
 * constructor generates fresh keys, while the three-string constructor takes existing PEM and
 * checks it before accepting it. shared() hands out one lazily built instance per process under a
 * mutex. OpenSSL objects live in unique_ptrs paired with their free functions, and failures in the
 * helpers go through fail(), which throws with OpenSSL's queued error text.
 */
#include "testnet/test_ca.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace zolvantia::testnet {
namespace {

// Lets unique_ptr call an OpenSSL free function given as a template argument, so each alias below
// needs no stateful deleter.
template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* p) const {
        Free(p);
    }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

// Only the oldest queued OpenSSL error goes into the message; the queue is then cleared so later
// checks on this thread do not report stale errors. detail stays empty when nothing was queued.
[[noreturn]] void fail(const char* what) {
    const unsigned long code = ERR_get_error();
    char detail[256] = "";
    if (code != 0) {
        ERR_error_string_n(code, detail, sizeof detail);
    }
    ERR_clear_error();
    throw std::runtime_error(std::string("test CA: ") + what + ": " + detail);
}

// The OpenSSL calls checked here report success as 1 and failure as 0 or a negative value, hence
// the test for <= 0.
void check(int ok, const char* what) {
    if (ok <= 0) {
        fail(what);
    }
}

PkeyPtr make_key() {
    PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key) {
        fail("key generation");
    }
    return key;
}

// X509V3_EXT_nconf_nid parses OpenSSL's text form of an extension, such as "critical,CA:TRUE"; ctx
// supplies the subject and issuer that the key-identifier extensions need. -1 appends the
// extension at the end.
void add_extension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
    ExtPtr ext(X509V3_EXT_nconf_nid(nullptr, ctx, nid, value));
    if (!ext) {
        fail("certificate extension");
    }
    check(X509_add_ext(cert, ext.get(), -1), "adding an extension");
}

// Signs `key`'s certificate with `issuer_key`; `issuer` null means self-signed.
X509Ptr make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
                         bool is_ca) {
    X509Ptr cert(X509_new());
    if (!cert) {
        fail("X509_new");
    }
    check(X509_set_version(cert.get(), X509_VERSION_3), "version");

    // BN_rand yields a non-negative 63-bit number, so the serial encodes as a positive ASN.1
    // INTEGER.
    BnPtr serial(BN_new());
    if (!serial) {
        fail("BN_new");
    }
    check(BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY), "serial");
    if (BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr) {
        fail("serial");
    }
    // A little slack backwards so that clock skew between threads never matters.
    if (X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600) == nullptr) {
        fail("validity");
    }
    check(X509_set_pubkey(cert.get(), key), "public key");

    X509_NAME* name = X509_get_subject_name(cert.get());
    const auto text = [](const char* s) { return reinterpret_cast<const unsigned char*>(s); };
    check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, text("ZOLVANTIA test network"), -1,
                                     -1, 0),
          "subject");
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, text(common_name), -1, -1, 0),
          "subject");
    // A self-signed certificate has its own subject as its issuer name.
    check(X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name),
          "issuer");

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The issuer in ctx is where authorityKeyIdentifier looks for the issuer's key identifier.
    // When self-signed, the certificate is its own issuer, which is why subjectKeyIdentifier is
    // added before authorityKeyIdentifier below.
    X509V3_set_ctx(&ctx, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    if (is_ca) {
        add_extension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature");
        add_extension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth");
        add_extension(cert.get(), &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    add_extension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
    add_extension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");

    // Signing comes after every field and extension is set, because anything changed afterwards
    // would not be covered by the signature.
    if (X509_sign(cert.get(), issuer_key, EVP_sha256()) <= 0) {
        fail("signing");
    }
    return cert;
}

// Copies the memory BIO's contents into a string; the BIO keeps ownership of its buffer, so the
// copy has to be made before the BIO is freed.
std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string cert_pem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) {
        fail("BIO_new");
    }
    check(PEM_write_bio_X509(bio.get(), cert), "PEM certificate");
    return bio_text(bio.get());
}

// Writes the private key without encryption: there is no cipher and no passphrase.
std::string key_pem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) {
        fail("BIO_new");
    }
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr),
          "PEM key");
    return bio_text(bio.get());
}

}  // namespace

// The CA key signs both certificates and is freed when the constructor returns, so this instance
// keeps no way to issue further certificates.
TestCa::TestCa() {
    const PkeyPtr ca_key = make_key();
    const X509Ptr ca_cert =
        make_certificate(ca_key.get(), "ZOLVANTIA test CA", nullptr, ca_key.get(), true);
    const PkeyPtr leaf_key = make_key();
    const X509Ptr leaf_cert =
        make_certificate(leaf_key.get(), "localhost", ca_cert.get(), ca_key.get(), false);
    ca_pem_ = cert_pem(ca_cert.get());
    leaf_cert_pem_ = cert_pem(leaf_cert.get());
    leaf_key_pem_ = key_pem(leaf_key.get());
}

// Stores the given PEM, then parses it and throws from the constructor if any part fails to parse,
// if the server key does not match the server certificate, or if the CA's public key does not
// verify the server certificate's signature.
TestCa::TestCa(std::string ca_pem, std::string leaf_cert_pem, std::string leaf_key_pem)
    : ca_pem_(std::move(ca_pem)),
      leaf_cert_pem_(std::move(leaf_cert_pem)),
      leaf_key_pem_(std::move(leaf_key_pem)) {
    const auto read_bio = [](const std::string& pem) {
        // The BIO reads the string's buffer in place, so the string must outlive the BIO; here it
        // reads members that are already initialised.
        BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
        if (!bio) {
            fail("BIO_new_mem_buf");
        }
        return bio;
    };
    const auto read_cert = [&](const std::string& pem, const char* what) {
        const BioPtr bio = read_bio(pem);
        X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!cert) {
            fail(what);
        }
        return cert;
    };
    const X509Ptr ca = read_cert(ca_pem_, "reading the CA certificate");
    const X509Ptr leaf = read_cert(leaf_cert_pem_, "reading the server certificate");
    const BioPtr key_bio = read_bio(leaf_key_pem_);
    const PkeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
    if (!key) {
        fail("reading the server key");
    }
    check(X509_check_private_key(leaf.get(), key.get()),
          "the server key does not belong to its certificate");
    check(X509_verify(leaf.get(), X509_get0_pubkey(ca.get())),
          "the CA did not sign the server certificate");
}

// The first caller pays for key generation and every later caller gets the same instance. If
// construction throws, instance stays null and the next call tries again.
std::shared_ptr<const TestCa> TestCa::shared() {
    static std::mutex mutex;
    static std::shared_ptr<const TestCa> instance;
    const std::lock_guard lock(mutex);
    if (!instance) {
        instance = std::make_shared<const TestCa>();
    }
    return instance;
}

// Truncates any existing file. The check comes after close so that a failure to open, to write or
// to flush the last data all raise the same error.
void TestCa::write_ca_pem(const std::filesystem::path& file) const {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << ca_pem_;
    out.close();
    if (!out) {
        throw std::runtime_error("test CA: cannot write " + file.string());
    }
}

}  // namespace zolvantia::testnet
