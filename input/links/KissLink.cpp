// KISS links (TCP and serial): the bytes are the KISS stream, which LiveCapture splits itself.
#include "input/links/Link.h"

namespace plovantis {

namespace {

class KissProtocol final : public LinkProtocol {
  public:
    bool received(std::span<const std::uint8_t> bytes, LiveCapture& capture) override {
        return capture.feed(bytes);
    }
    void lost(LiveCapture& capture) override { capture.connectionLost(); }
};

}  // namespace

std::unique_ptr<LinkProtocol> MakeKissProtocol() {
    return std::make_unique<KissProtocol>();
}

}  // namespace plovantis
