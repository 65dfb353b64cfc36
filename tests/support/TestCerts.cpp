/*
 * Makes a small certificate authority and a set of leaf certificates with OpenSSL and keeps them
 * as PEM files for TLS tests. Get builds the set once; the CA pair is written first, because
 * MakeLeaf reads it back from disk to sign each leaf that is not self-signed. A failure in the
 * helpers comes back as a null pointer or false, and MakeLeaf turns it into empty paths. Keys and
 * certificates sit in unique_ptr types, so an early return frees them.
 */
#include "TestCerts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <sys/stat.h>

namespace {

// OpenSSL objects have to go back through their own free functions, so unique_ptr needs these
// deleters instead of plain delete.
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

// A fresh EC key for each certificate; null when OpenSSL cannot make one, which the callers test.
KeyPtr NewKey()
{
    return KeyPtr(EVP_EC_gen("P-256"));
}

// Parses value in OpenSSL's configuration syntax, such as "critical,CA:TRUE", and appends the
// result to cert. False when the text does not parse or the extension cannot be added.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Both certificates go into the context because "hash" is computed from the subject's key and
    // "keyid" is taken from the issuer.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    // X509_add_ext stores a copy, so ext is freed here whether or not it was added. Position -1
    // means at the end.
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// issuer/issuerKey null: self-signed.
CertPtr MakeCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, bool ca,
                 const QStringList& names, int fromDays, int toDays, bool utf8 = false)
{
    CertPtr cert(X509_new());
    if (!cert)
        return nullptr;
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // Clears the top bit, so 0xff becomes 0x7f and the serial fits eight bytes as a positive DER
    // integer; with the bit set the encoding would need a leading zero byte.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Offsets are seconds from now: fromDays -1 gives -86400, so validity began yesterday.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), long(fromDays) * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), long(toDays) * 86400);
    // Has to come before the extensions, since the subject key identifier is a hash of this key.
    X509_set_pubkey(cert.get(), key);
    // This is the certificate's own name object, so the entries land in cert directly and name
    // must not be freed.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Kelvo tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", utf8 ? MBSTRING_UTF8 : MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // With no issuer the certificate stands as its own signer, which makes issuer and subject the
    // same name.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    // The && chain stops at the first extension that fails. A CA may sign certificates and
    // revocation lists; a leaf may only sign handshakes and encipher keys.
    bool ok = AddExtension(cert.get(), signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE")
        && AddExtension(cert.get(), signer, NID_key_usage,
                        ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyEncipherment")
        && AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    // "keyid:always" fails if the issuer has no subject key identifier; the CA got one from the
    // "hash" extension above.
    if (ok && issuer)
        ok = AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    if (ok && !ca)
        ok = AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    if (ok && !names.isEmpty())
        ok = AddExtension(cert.get(), signer, NID_subject_alt_name, names.join(QLatin1Char(',')).toLatin1().constData());
    // Signing comes last because the signature covers every field set above. X509_sign returns the
    // signature's size, so zero or less is a failure.
    if (!ok || X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) <= 0)
        return nullptr;
    return cert;
}

// Writes one object per call: the certificate if cert is given, otherwise the key, with no cipher
// and so unencrypted.
bool WritePem(const QString& path, X509* cert, EVP_PKEY* key)
{
    FILE* f = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!f)
        return false;
    const bool ok = cert ? PEM_write_X509(f, cert) == 1
                         : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(f);
    ::chmod(QFile::encodeName(path).constData(), 0644);
    return ok;
}

CertPtr ReadCert(const QString& path)
{
    FILE* f = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!f)
        return nullptr;
    CertPtr cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    return cert;
}

KeyPtr ReadKey(const QString& path)
{
    FILE* f = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!f)
        return nullptr;
    KeyPtr key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    return key;
}

} // namespace

TestCertFiles TestCerts::MakeLeaf(const QString& fileStem, const QStringList& names, bool selfSigned,
                                  int fromDays, int toDays, const QString& givenName) const
{
    KeyPtr key = NewKey();
    if (!key)
        return {};
    CertPtr issuer;
    KeyPtr issuerKey;
    if (!selfSigned) {
        issuer = ReadCert(CaCert);
        issuerKey = ReadKey(CaKey);
        if (!issuer || !issuerKey)
            return {};
    }
    // The given name wins, then the first alternative name without its type, then the file stem.
    // "DNS:localhost" gives "localhost", and "IP:::1" gives "::1", because section keeps
    // everything after the first colon.
    const QString commonName = !givenName.isEmpty() ? givenName
        : names.isEmpty()                           ? fileStem
                                                    : names.first().section(QLatin1Char(':'), 1);
    CertPtr cert = MakeCert(key.get(), commonName.toUtf8().constData(), issuer.get(), issuerKey.get(), false, names,
                            fromDays, toDays, !givenName.isEmpty());
    if (!cert)
        return {};
    TestCertFiles files{QDir(Dir).filePath(fileStem + QStringLiteral(".crt")),
                        QDir(Dir).filePath(fileStem + QStringLiteral(".key"))};
    if (!WritePem(files.Cert, cert.get(), nullptr) || !WritePem(files.Key, nullptr, key.get()))
        return {};
    return files;
}

QString TestCerts::Fingerprint(const QString& certFile)
{
    CertPtr cert = ReadCert(certFile);
    // Room for the largest digest; SHA-256 fills 32 of these bytes, which print as 64 hex digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!cert || X509_digest(cert.get(), EVP_sha256(), digest, &size) != 1)
        return QString();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(size)).toHex().toUpper());
}

QString TestCerts::Combined(const TestCertFiles& files, const QString& fileName) const
{
    QFile cert(files.Cert), key(files.Key);
    if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
        return QString();
    const QString path = QDir(Dir).filePath(fileName);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    out.write(cert.readAll() + key.readAll());
    return path;
}

const TestCerts& TestCerts::Get()
{
    static TestCerts* certs = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        // Static, so the directory outlives this lambda and is removed when the process exits.
        static QTemporaryDir dir;
        auto* c = new TestCerts;
        c->Dir = dir.path();
        ::chmod(QFile::encodeName(c->Dir).constData(), 0755);
        c->CaCert = QDir(c->Dir).filePath(QStringLiteral("ca.crt"));
        c->CaKey = QDir(c->Dir).filePath(QStringLiteral("ca.key"));
        KeyPtr caKey = NewKey();
        CertPtr ca = caKey ? MakeCert(caKey.get(), "Kelvo Test CA", nullptr, nullptr, true, {}, -1, 3650) : nullptr;
        // Without a CA on disk the CA-issued leaves below get empty paths; the self-signed one
        // does not depend on it.
        if (ca) {
            WritePem(c->CaCert, ca.get(), nullptr);
            WritePem(c->CaKey, nullptr, caKey.get());
        }
        const QStringList local{QStringLiteral("DNS:localhost"), QStringLiteral("IP:127.0.0.1")};
        c->Trusted = c->MakeLeaf(QStringLiteral("trusted"), local, false);
        c->SelfSigned = c->MakeLeaf(QStringLiteral("selfsigned"), local, true);
        c->OtherHost = c->MakeLeaf(QStringLiteral("otherhost"), {QStringLiteral("DNS:other.example")}, false);
        // Valid from 30 days ago until yesterday, so it is already out of date when made; the next
        // one starts tomorrow.
        c->Expired = c->MakeLeaf(QStringLiteral("expired"), local, false, -30, -1);
        c->NotYetValid = c->MakeLeaf(QStringLiteral("notyetvalid"), local, false, 1, 30);
        certs = c;
    });
    return *certs;
}
