#pragma once
#include <memory>
#include <optional>

#include "common/channel.hpp"
#include "platforms/macos/ax_ptr_wrapper.hpp"

namespace orrely::capture {

namespace detail {
struct SenderLife {};
struct ReceiverLife {};
}  // namespace detail

struct ElementChannelEnds;
// A new unbounded channel of element pairs.
ElementChannelEnds element_channel();

// Sending end of element_channel: copyable; the channel is disconnected once every copy is gone.
class ElementSender {
  public:
    // Panics once the receiving end is gone (the observer thread has ended): nobody would ever
    // take the pair.
    void send(ElementPair pair) const;

  private:
    friend ElementChannelEnds element_channel();
    std::shared_ptr<Channel<ElementPair>> channel_;
    std::shared_ptr<detail::SenderLife> life_;
    std::weak_ptr<detail::ReceiverLife> receiver_;
};

// Receiving end: takes without waiting.
class ElementReceiver {
  public:
    enum class Status { Received, Empty, Disconnected };
    struct TryRecv {
        Status status;
        std::optional<ElementPair> pair;
    };
    TryRecv try_recv();

  private:
    friend ElementChannelEnds element_channel();
    std::shared_ptr<Channel<ElementPair>> channel_;
    std::weak_ptr<detail::SenderLife> senders_;
    std::shared_ptr<detail::ReceiverLife> life_;
};

struct ElementChannelEnds {
    ElementSender sender;
    ElementReceiver receiver;
};

// The process-wide cell holding the sending end. Set exactly once (a second set panics); readers
// wait until it is set.
void set_element_sender(ElementSender sender);
const ElementSender& element_sender();

}  // namespace orrely::capture
