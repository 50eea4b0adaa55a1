#include "tessarine/root_store.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace tessarine {
namespace {

// One certificate of the bundle: its subject, decoded for comparison, and its DER
// bytes, decoded into the store on first demand.
struct Root {
    Root(X509_NAME* name, std::vector<unsigned char> bytes)
        : subject(name), der(std::move(bytes)) {}
    ~Root() { X509_NAME_free(subject); }
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;

    X509_NAME* subject;
    std::vector<unsigned char> der;
    std::once_flag loaded;
};

// Read-only once the store is made; a deque because a once_flag cannot move.
struct RootIndex {
    std::deque<Root> roots;
};

// One DER element: its tag, content and the position after it.
struct Element {
    unsigned char tag;
    const unsigned char* start;
    const unsigned char* content;
    const unsigned char* next;
};

std::optional<Element> read_element(const unsigned char* p, const unsigned char* end) {
    if (end - p < 2) {
        return std::nullopt;
    }
    Element e{};
    e.start = p;
    e.tag = *p++;
    if ((e.tag & 0x1f) == 0x1f) {
        return std::nullopt;  // multi-byte tags have no place in a certificate's head
    }
    std::size_t length = *p++;
    if ((length & 0x80) != 0) {
        std::size_t bytes = length & 0x7f;
        if (bytes == 0 || bytes > 4 || static_cast<std::size_t>(end - p) < bytes) {
            return std::nullopt;
        }
        length = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            length = (length << 8) | *p++;
        }
    }
    if (static_cast<std::size_t>(end - p) < length) {
        return std::nullopt;
    }
    e.content = p;
    e.next = p + length;
    return e;
}

constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kVersionTag = 0xa0;

// The subject of a DER certificate, found by walking the head of its to-be-signed part
// (version, serial number, signature algorithm, issuer, validity, subject) without
// decoding the rest. Null when the bytes are not shaped so.
X509_NAME* subject_of(const std::vector<unsigned char>& der) {
    const unsigned char* end = der.data() + der.size();
    auto cert = read_element(der.data(), end);
    if (!cert || cert->tag != kSequence) {
        return nullptr;
    }
    auto tbs = read_element(cert->content, cert->next);
    if (!tbs || tbs->tag != kSequence) {
        return nullptr;
    }
    const unsigned char* p = tbs->content;
    auto field = read_element(p, tbs->next);
    if (field && field->tag == kVersionTag) {
        field = read_element(field->next, tbs->next);
    }
    // serial number, signature algorithm, issuer, validity, then the subject
    const unsigned char tags[] = {kInteger, kSequence, kSequence, kSequence, kSequence};
    for (std::size_t i = 0; i < std::size(tags); ++i) {
        if (!field || field->tag != tags[i]) {
            return nullptr;
        }
        if (i + 1 < std::size(tags)) {
            field = read_element(field->next, tbs->next);
        }
    }
    const unsigned char* name = field->start;
    return d2i_X509_NAME(nullptr, &name, field->next - field->start);
}

// The store's lookup: every certificate of the bundle with the asked subject goes into
// the store (all of them at once, so that the store's own search sees every candidate
// issuer of that name), then one of them is the answer.
int get_by_subject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                   X509_OBJECT* ret) {
    if (type != X509_LU_X509 || name == nullptr) {
        return 0;
    }
    auto* index = static_cast<RootIndex*>(X509_LOOKUP_get_method_data(lookup));
    X509_STORE* store = X509_LOOKUP_get_store(lookup);
    if (index == nullptr || store == nullptr) {
        return 0;
    }
    bool found = false;
    for (Root& root : index->roots) {
        if (X509_NAME_cmp(root.subject, name) != 0) {
            continue;
        }
        found = true;
        std::call_once(root.loaded, [&] {
            const unsigned char* p = root.der.data();
            X509* cert = d2i_X509(nullptr, &p, static_cast<long>(root.der.size()));
            if (cert != nullptr) {
                X509_STORE_add_cert(store, cert);
                X509_free(cert);
            }
        });
    }
    if (!found) {
        return 0;
    }
    int ok = 0;
    if (X509_STORE_lock(store) == 1) {
        X509_OBJECT* object =
            X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name);
        X509* cert = object != nullptr ? X509_OBJECT_get0_X509(object) : nullptr;
        // The answer borrows the store's reference, as the store's own lookups do: the
        // caller takes its reference from it.
        if (cert != nullptr && X509_OBJECT_set1_X509(ret, cert) == 1) {
            X509_free(cert);
            ok = 1;
        }
        X509_STORE_unlock(store);
    }
    ERR_clear_error();
    return ok == 1 ? 1 : 0;
}

void free_index(X509_LOOKUP* lookup) {
    delete static_cast<RootIndex*>(X509_LOOKUP_get_method_data(lookup));
    X509_LOOKUP_set_method_data(lookup, nullptr);
}

X509_LOOKUP_METHOD* lookup_method() {
    // Made once and kept for the process: every store made here refers to it.
    static X509_LOOKUP_METHOD* method = [] {
        X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("tessarine root bundle");
        if (m != nullptr) {
            X509_LOOKUP_meth_set_get_by_subject(m, &get_by_subject);
            X509_LOOKUP_meth_set_free(m, &free_index);
        }
        return m;
    }();
    return method;
}

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

struct PemBlock {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    ~PemBlock() {
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
    }
};

// Reads the bundle into `index` and `store`: false when a block cannot be decoded.
bool read_bundle(std::string_view pem, RootIndex& index, X509_STORE* store, std::size_t& count) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        return false;
    }
    // A certificate decoded now; false when it did not decode.
    auto add_decoded = [&](X509* cert) {
        if (cert == nullptr) {
            return false;
        }
        X509_STORE_add_cert(store, cert);
        X509_free(cert);
        ++count;
        return true;
    };
    while (true) {
        PemBlock block;
        if (PEM_read_bio(bio.get(), &block.name, &block.header, &block.data, &block.length) != 1) {
            // The end of the text reads as "no start line"; anything else is a damaged block.
            unsigned long error = ERR_peek_last_error();
            ERR_clear_error();
            return ERR_GET_LIB(error) == ERR_LIB_PEM &&
                   ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
        }
        std::string_view kind(block.name);
        const unsigned char* p = block.data;
        if (kind == PEM_STRING_X509 || kind == PEM_STRING_X509_OLD) {
            std::vector<unsigned char> der(block.data, block.data + block.length);
            if (X509_NAME* subject = subject_of(der)) {
                index.roots.emplace_back(subject, std::move(der));
                ++count;
                continue;
            }
            // An unusual encoding: decoded at once like any other.
            if (!add_decoded(d2i_X509(nullptr, &p, block.length))) {
                return false;
            }
        } else if (kind == PEM_STRING_X509_TRUSTED) {
            if (!add_decoded(d2i_X509_AUX(nullptr, &p, block.length))) {
                return false;
            }
        } else if (kind == PEM_STRING_X509_CRL) {
            X509_CRL* crl = d2i_X509_CRL(nullptr, &p, block.length);
            if (crl == nullptr) {
                return false;
            }
            X509_STORE_add_crl(store, crl);
            X509_CRL_free(crl);
        }
    }
}

}  // namespace

X509_STORE* new_root_store(std::string_view pem, std::size_t* certificates) {
    X509_LOOKUP_METHOD* method = lookup_method();
    X509_STORE* store = X509_STORE_new();
    if (method == nullptr || store == nullptr) {
        X509_STORE_free(store);
        return nullptr;
    }
    auto index = std::make_unique<RootIndex>();
    std::size_t count = 0;
    if (!read_bundle(pem, *index, store, count)) {
        X509_STORE_free(store);
        return nullptr;
    }
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store, method);
    if (lookup == nullptr || X509_LOOKUP_set_method_data(lookup, index.get()) != 1) {
        X509_STORE_free(store);
        return nullptr;
    }
    index.release();  // the lookup owns it now
    X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
    if (certificates != nullptr) {
        *certificates = count;
    }
    return store;
}

}  // namespace tessarine
