// SASL mechanisms and the AUTHENTICATE framing.
#include "core/Sasl.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

TEST(Sasl, ScramSha256FollowsTheRfc7677Exchange)
{
    CScramSha256 scram(QStringLiteral("user"), QStringLiteral("pencil"), QByteArray("rOprNGfwEbeRWgbNEkqO"));
    EXPECT_EQ(scram.Respond({}), QByteArray("n,,n=user,r=rOprNGfwEbeRWgbNEkqO"));
    const QByteArray serverFirst =
        "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
    EXPECT_EQ(scram.Respond(serverFirst),
              QByteArray("c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,"
                         "p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ="));
    EXPECT_FALSE(scram.Verified());
    EXPECT_EQ(scram.Respond("v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="), QByteArray());
    EXPECT_TRUE(scram.Verified());
    EXPECT_FALSE(scram.Failed);
}

TEST(Sasl, ScramRefusesWhatAHostileServerSends)
{
    const QByteArray good = "r=abcXYZ,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
    const struct {
        const char* What;
        QByteArray ServerFirst;
        QByteArray ServerFinal; // used when the first step passes
    } cases[] = {
        {"nonce that does not extend ours", "r=zzzXYZ,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096", {}},
        {"nonce equal to ours", "r=abc,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096", {}},
        {"no salt", "r=abcXYZ,i=4096", {}},
        {"zero iterations", "r=abcXYZ,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=0", {}},
        {"a stalling iteration count", "r=abcXYZ,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=2000000000", {}},
        {"an error instead of a challenge", "e=unknown-user", {}},
        {"a wrong server signature", good, "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="},
        {"no signature at all", good, "x=1"},
        {"a server-side error at the end", good, "e=invalid-proof"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        CScramSha256 scram(QStringLiteral("user"), QStringLiteral("pencil"), QByteArray("abc"));
        scram.Respond({});
        const QByteArray proof = scram.Respond(c.ServerFirst);
        if (!scram.Failed) {
            ASSERT_FALSE(proof.isEmpty());
            scram.Respond(c.ServerFinal);
        }
        EXPECT_TRUE(scram.Failed);
        EXPECT_FALSE(scram.Verified());
        EXPECT_FALSE(scram.Error.isEmpty());
    }
}

TEST(Sasl, ScramEscapesTheUserName)
{
    CScramSha256 scram(QStringLiteral("a=b,c"), QStringLiteral("p"), QByteArray("n0"));
    EXPECT_EQ(scram.Respond({}), QByteArray("n,,n=a=3Db=2Cc,r=n0"));
}

TEST(Sasl, PlainAndExternalPayloads)
{
    auto plain = MakeSaslMechanism(QStringLiteral("plain"), QStringLiteral("jil"), QStringLiteral("sesame"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->Respond({}), QByteArray("jil\0jil\0sesame", 14));
    auto external = MakeSaslMechanism(QStringLiteral("EXTERNAL"), {}, {});
    ASSERT_TRUE(external);
    EXPECT_EQ(external->Respond({}), QByteArray());
    EXPECT_FALSE(MakeSaslMechanism(QStringLiteral("DIGEST-MD5"), {}, {}));
}

TEST(Sasl, PayloadsAreCutInto400ByteChunks)
{
    const struct {
        int Size;
        QList<int> Chunks; // sizes; 1 with "+" last when the payload is a multiple of 400
        bool EndsWithPlus;
    } cases[] = {
        {0, {1}, true},
        {12, {12}, false},
        {399, {399}, false},
        {400, {400, 1}, true},
        {401, {400, 1}, false},
        {800, {400, 400, 1}, true},
        {1000, {400, 400, 200}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Size);
        const QStringList chunks = ChunkAuthenticate(QByteArray(c.Size, 'A'));
        ASSERT_EQ(chunks.size(), c.Chunks.size());
        for (int i = 0; i < chunks.size(); ++i)
            EXPECT_EQ(chunks[i].size(), c.Chunks[i]);
        EXPECT_EQ(chunks.last() == QLatin1String("+"), c.EndsWithPlus);
    }
}

TEST(Sasl, ChallengesInPiecesAreJoinedBeforeDecoding)
{
    const QByteArray payload(700, 'x');
    const QStringList pieces = ChunkAuthenticate(payload.toBase64());
    CAuthenticateAssembler assembler;
    for (int i = 0; i < pieces.size(); ++i)
        EXPECT_EQ(assembler.Add(pieces[i]), i == pieces.size() - 1) << i;
    EXPECT_EQ(assembler.Take(), payload);
    // An endless run of full pieces stops growing.
    CAuthenticateAssembler endless;
    bool done = false;
    for (int i = 0; i < 1000 && !done; ++i)
        done = endless.Add(QString(400, QLatin1Char('A')));
    EXPECT_TRUE(done);
    EXPECT_TRUE(endless.Overflowed());
}

namespace {
QByteArray NewP256Pem(bool traditional)
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    BIO* bio = BIO_new(BIO_s_mem());
    if (traditional)
        PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    else
        PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, int(size));
    BIO_free(bio);
    EVP_PKEY_free(key);
    return pem;
}
} // namespace

TEST(Sasl, EcdsaSendsTheAccountThenASignatureOfTheChallenge)
{
    for (const bool traditional : {false, true}) {
        SCOPED_TRACE(traditional ? "EC PRIVATE KEY" : "PRIVATE KEY");
        const QByteArray pem = NewP256Pem(traditional);
        ASSERT_TRUE(CEcdsaChallenge::KeyProblem(pem).isEmpty()) << CEcdsaChallenge::KeyProblem(pem).toStdString();
        CEcdsaChallenge ecdsa(QStringLiteral("jilles"), pem);
        EXPECT_EQ(ecdsa.Respond({}), QByteArray("jilles"));
        const QByteArray signature = ecdsa.Respond(QByteArray(32, '\x07'));
        ASSERT_FALSE(ecdsa.Failed) << ecdsa.Error.toStdString();
        // DER: SEQUENCE of two INTEGERs, 70 to 72 bytes for P-256.
        EXPECT_EQ(signature.at(0), '\x30');
        EXPECT_GE(signature.size(), 8);
        EXPECT_LE(signature.size(), 72);
    }
}

TEST(Sasl, EcdsaRefusesWhatCannotBeSigned)
{
    const QByteArray pem = NewP256Pem(false);
    const struct {
        const char* What;
        QString User;
        QByteArray Key;
        QList<QByteArray> Challenges; // after the first, empty one
    } cases[] = {
        {"no account name", {}, pem, {}},
        {"an empty challenge", QStringLiteral("me"), pem, {QByteArray()}},
        {"a challenge far too long", QStringLiteral("me"), pem, {QByteArray(4096, 'x')}},
        {"a third message", QStringLiteral("me"), pem, {QByteArray(32, 'c'), QByteArray(32, 'd')}},
        {"no key", QStringLiteral("me"), {}, {QByteArray(32, 'c')}},
        {"an encrypted key is not asked for on the terminal", QStringLiteral("me"),
         "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIBvTBXBgkqhkiG9w0BBQ0wSjApBgkqhkiG9w0BBQwwHAQI\n"
         "-----END ENCRYPTED PRIVATE KEY-----\n",
         {QByteArray(32, 'c')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        CEcdsaChallenge ecdsa(c.User, c.Key);
        ecdsa.Respond({});
        for (const QByteArray& challenge : c.Challenges)
            ecdsa.Respond(challenge);
        EXPECT_TRUE(ecdsa.Failed);
        EXPECT_FALSE(ecdsa.Error.isEmpty());
        EXPECT_FALSE(ecdsa.Error.contains(QLatin1String("PRIVATE KEY-----")));
    }
}
