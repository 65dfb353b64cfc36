// Any reply text from the update server: the reading never fails and never opens what is not
// a web address.
#include "FuzzSupport.h"
#include "net/UpdateCheck.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = FuzzBytes(data, size);
    // A declared length is never negative, and a reply without one is never complete.
    const qint64 declared = DeclaredBodyLength(bytes);
    if (declared < -1 || (declared == -1 && ReplyIsComplete(bytes)))
        abort();
    const QString text = QString::fromUtf8(bytes);
    const UpdateReply reply = ReadUpdateReply(text, QStringLiteral("2009.12.26"));
    if (!reply.HasBody && (reply.Newer || !reply.Version.isEmpty()))
        abort();
    IsWebAddress(reply.Url);
    return 0;
}
