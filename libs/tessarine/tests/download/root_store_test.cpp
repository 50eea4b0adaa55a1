#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tessarine/root_store.hpp"

namespace tessarine {
namespace {

template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* p) const {
        Free(p);
    }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;

struct Made {
    KeyPtr key;
    CertPtr cert;
};

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    ASSERT_NE(ext, nullptr);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A P-256 certificate named `cn`, signed by `issuer` (itself when null).
Made make_cert(const char* cn, const Made* issuer, bool ca) {
    static std::atomic<long> serial{1};
    Made made;
    made.key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    made.cert.reset(X509_new());
    X509* x = made.cert.get();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, made.key.get());
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509* signer = issuer != nullptr ? issuer->cert.get() : x;
    X509_set_issuer_name(x, X509_get_subject_name(signer));
    add_extension(x, signer, NID_subject_key_identifier, "hash");
    add_extension(x, signer, NID_authority_key_identifier, "keyid:always");
    if (ca) {
        add_extension(x, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    X509_sign(x, issuer != nullptr ? issuer->key.get() : made.key.get(), EVP_sha256());
    return made;
}

std::string pem_of(X509* cert, bool trusted = false) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (trusted) {
        PEM_write_bio_X509_AUX(bio.get(), cert);
    } else {
        PEM_write_bio_X509(bio.get(), cert);
    }
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

// X509_V_OK when `leaf` (with `untrusted` beside it, as a server sends them) verifies
// against `store`, else the verifier's error.
int verify(X509_STORE* store, X509* leaf, const std::vector<X509*>& untrusted = {},
           unsigned long flags = 0) {
    STACK_OF(X509)* chain = sk_X509_new_null();
    for (X509* c : untrusted) {
        sk_X509_push(chain, c);
    }
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, leaf, chain);
    X509_STORE_CTX_set_flags(ctx, flags);
    int ok = X509_verify_cert(ctx);
    int error = X509_STORE_CTX_get_error(ctx);
    X509_STORE_CTX_free(ctx);
    sk_X509_free(chain);
    ERR_clear_error();
    return ok == 1 ? X509_V_OK : (error != X509_V_OK ? error : -1);
}

std::string system_bundle() {
    std::ifstream in("/etc/ssl/certs/ca-certificates.crt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(RootStore, TrustsExactlyTheBundlesAuthorities) {
    Made root = make_cert("Root A", nullptr, true);
    Made intermediate = make_cert("Intermediate A", &root, true);
    Made leaf = make_cert("leaf.example", &intermediate, false);
    Made other_root = make_cert("Root B", nullptr, true);
    Made stranger = make_cert("stranger.example", &other_root, false);
    // Unrelated authorities around the one that matters, the system's among them.
    std::string noise = system_bundle() + pem_of(make_cert("Noise", nullptr, true).cert.get());

    struct Case {
        const char* what;
        std::string bundle;
        X509* leaf;
        std::vector<X509*> untrusted;
        bool trusted;
    };
    const std::vector<Case> cases = {
        {"root in the bundle, intermediate sent",
         noise + pem_of(root.cert.get()),
         leaf.cert.get(),
         {intermediate.cert.get()},
         true},
        {"root first in the bundle",
         pem_of(root.cert.get()) + noise,
         leaf.cert.get(),
         {intermediate.cert.get()},
         true},
        {"only the intermediate in the bundle",
         noise + pem_of(intermediate.cert.get()),
         leaf.cert.get(),
         {},
         true},
        {"root as a trusted-certificate block",
         noise + pem_of(root.cert.get(), true),
         leaf.cert.get(),
         {intermediate.cert.get()},
         true},
        {"intermediate not sent", noise + pem_of(root.cert.get()), leaf.cert.get(), {}, false},
        {"another authority's server",
         noise + pem_of(root.cert.get()),
         stranger.cert.get(),
         {},
         false},
        {"the authority not in the bundle",
         noise,
         leaf.cert.get(),
         {intermediate.cert.get()},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StorePtr store(new_root_store(c.bundle));
        ASSERT_NE(store, nullptr);
        int result = verify(store.get(), c.leaf, c.untrusted);
        if (c.trusted) {
            EXPECT_EQ(result, X509_V_OK) << X509_verify_cert_error_string(result);
        } else {
            EXPECT_NE(result, X509_V_OK);
        }
        // A second verification goes through the certificates decoded by the first.
        EXPECT_EQ(verify(store.get(), c.leaf, c.untrusted) == X509_V_OK, c.trusted);
    }
}

TEST(RootStore, FindsTheRightOneOfTwoAuthoritiesOfOneName) {
    Made first = make_cert("Same Name", nullptr, true);
    Made second = make_cert("Same Name", nullptr, true);
    Made by_first = make_cert("one.example", &first, false);
    Made by_second = make_cert("two.example", &second, false);
    for (bool second_first : {false, true}) {
        SCOPED_TRACE(second_first ? "second listed first" : "first listed first");
        std::string bundle = second_first ? pem_of(second.cert.get()) + pem_of(first.cert.get())
                                          : pem_of(first.cert.get()) + pem_of(second.cert.get());
        StorePtr store(new_root_store(bundle));
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(verify(store.get(), by_second.cert.get()), X509_V_OK);
        EXPECT_EQ(verify(store.get(), by_first.cert.get()), X509_V_OK);
    }
}

TEST(RootStore, IndexesEveryCertificateOfTheSystemBundle) {
    std::string bundle = system_bundle();
    if (bundle.empty()) {
        GTEST_SKIP() << "no system bundle on this machine";
    }
    // What OpenSSL reads from the same text.
    BioPtr bio(BIO_new_mem_buf(bundle.data(), static_cast<int>(bundle.size())));
    std::vector<CertPtr> expected;
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        expected.emplace_back(cert);
    }
    ERR_clear_error();
    ASSERT_GT(expected.size(), 10u);

    std::size_t count = 0;
    StorePtr store(new_root_store(bundle, &count));
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(count, expected.size());
    // Each one is found by its subject and is the very certificate of the bundle: as a
    // partial chain, a certificate of the store verifies by itself (some have expired).
    for (const CertPtr& cert : expected) {
        EXPECT_EQ(verify(store.get(), cert.get(), {}, X509_V_FLAG_NO_CHECK_TIME), X509_V_OK)
            << X509_NAME_oneline(X509_get_subject_name(cert.get()), nullptr, 0);
    }
}

TEST(RootStore, DamagedOrEmptyBundles) {
    Made root = make_cert("Root", nullptr, true);
    std::string good = pem_of(root.cert.get());
    std::string bad_base64 = good;
    bad_base64.replace(bad_base64.find('\n') + 5, 3, "!!!");
    std::string not_a_certificate =
        "-----BEGIN CERTIFICATE-----\naGVsbG8gd29ybGQ=\n-----END CERTIFICATE-----\n";

    struct Case {
        const char* what;
        std::string text;
        bool made;
        std::size_t certificates;
    };
    const std::vector<Case> cases = {
        {"empty", "", true, 0},
        {"words only", "no certificates here\n", true, 0},
        {"a key only", "-----BEGIN PRIVATE KEY-----\naGVsbG8=\n-----END PRIVATE KEY-----\n", true,
         0},
        {"one good", good, true, 1},
        {"broken base64 after a good one", good + bad_base64, false, 0},
        {"not DER", not_a_certificate, false, 0},
        {"cut short", good.substr(0, good.size() / 2), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t count = 99;
        StorePtr store(new_root_store(c.text, &count));
        EXPECT_EQ(store != nullptr, c.made);
        if (store) {
            EXPECT_EQ(count, c.certificates);
        }
    }
}

TEST(RootStore, ManyThreadsVerifyThroughOneStore) {
    Made root = make_cert("Shared Root", nullptr, true);
    Made intermediate = make_cert("Shared Intermediate", &root, true);
    std::vector<Made> leaves;
    for (int i = 0; i < 8; ++i) {
        leaves.push_back(
            make_cert(("host" + std::to_string(i) + ".example").c_str(), &intermediate, false));
    }
    StorePtr store(new_root_store(system_bundle() + pem_of(root.cert.get())));
    ASSERT_NE(store, nullptr);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                if (verify(store.get(), leaves[(t + i) % leaves.size()].cert.get(),
                           {intermediate.cert.get()}) != X509_V_OK) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace tessarine
