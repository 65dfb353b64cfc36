#pragma once
// Certificates made at test time with OpenSSL (EC P-256 keys), written as PEM files into a
// temporary directory that lives as long as the test process.
#include <QString>
#include <QStringList>

struct TestCertFiles {
    QString Cert; // PEM certificate
    QString Key;  // PEM private key, unencrypted
};

class TestCerts {
public:
    // Made once per process on first use; every file is readable by all (ngircd drops to nobody).
    static const TestCerts& Get();

    QString Dir;
    QString CaCert;           // the test CA, to trust with CNetSocket::AddTrustedCaFile
    TestCertFiles Trusted;    // issued by the CA for localhost and 127.0.0.1
    TestCertFiles SelfSigned; // self-signed, for localhost and 127.0.0.1
    TestCertFiles OtherHost;  // issued by the CA for other.example only
    TestCertFiles Expired;    // issued by the CA for localhost and 127.0.0.1, expired yesterday
    TestCertFiles NotYetValid; // issued by the CA for localhost and 127.0.0.1, valid from tomorrow

    // Makes one more leaf in Dir. names are subjectAltName entries ("DNS:localhost",
    // "IP:127.0.0.1"); with selfSigned the CA is not used. Validity runs from now + fromDays
    // to now + toDays. commonName (UTF-8 in the certificate) is the first name's, else fileStem,
    // unless given. Empty paths on failure.
    TestCertFiles MakeLeaf(const QString& fileStem, const QStringList& names, bool selfSigned,
                           int fromDays = -1, int toDays = 365, const QString& commonName = QString()) const;

    // SHA-256 of a PEM certificate file: 64 upper-case hex digits, empty on failure.
    static QString Fingerprint(const QString& certFile);
    // Writes certificate and key into one PEM file (as a client certificate is kept); its path.
    QString Combined(const TestCertFiles& files, const QString& fileName) const;

private:
    TestCerts() = default;
    QString CaKey;
};
