// Any bytes in every code page: decoding never fails, and what round-trips decodes to text
// that encodes back to the same bytes.
#include "FuzzSupport.h"
#include "platform/Codepage.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = FuzzBytes(data, size);
    for (uint32_t codepage : {cp::Acp, cp::Oem, cp::Mac, cp::Symbol, cp::Utf7, cp::Utf8}) {
        const QString text = DecodeBytes(codepage, bytes);
        const QByteArray back = EncodeText(codepage, text);
        if (RoundTrips(codepage, bytes) && back != bytes)
            abort();
        // Encoding any text must also work.
        EncodeText(codepage, QString::fromUtf16(reinterpret_cast<const char16_t*>(data), qsizetype(size / 2)));
    }
    return 0;
}
