#include "platforms/macos/element_channel.hpp"

#include <condition_variable>
#include <mutex>

#include "common/panic.hpp"

namespace orrely::capture {

void ElementSender::send(ElementPair pair) const {
    if (receiver_.expired()) panic("element_channel: the accessibility observer thread has ended");
    channel_->send(std::move(pair));
}

ElementReceiver::TryRecv ElementReceiver::try_recv() {
    if (auto pair = channel_->try_recv()) return {Status::Received, std::move(pair)};
    // Checked after the queue: a pair sent just before the last sender went is still delivered.
    if (senders_.expired()) {
        if (auto pair = channel_->try_recv()) return {Status::Received, std::move(pair)};
        return {Status::Disconnected, std::nullopt};
    }
    return {Status::Empty, std::nullopt};
}

ElementChannelEnds element_channel() {
    ElementChannelEnds ends;
    auto channel = std::make_shared<Channel<ElementPair>>();
    auto life = std::make_shared<detail::SenderLife>();
    auto receiver_life = std::make_shared<detail::ReceiverLife>();
    ends.sender.channel_ = channel;
    ends.sender.life_ = life;
    ends.sender.receiver_ = receiver_life;
    ends.receiver.channel_ = channel;
    ends.receiver.senders_ = life;
    ends.receiver.life_ = receiver_life;
    return ends;
}

namespace {
struct SenderCell {
    std::mutex mutex;
    std::condition_variable set_cv;
    std::optional<ElementSender> sender;
};
SenderCell& cell() {
    static auto* c = new SenderCell();  // lives as long as the process: senders may run at exit
    return *c;
}
}  // namespace

void set_element_sender(ElementSender sender) {
    auto& c = cell();
    {
        std::lock_guard lock(c.mutex);
        if (c.sender) panic("element_channel sender is already set");
        c.sender = std::move(sender);
    }
    c.set_cv.notify_all();
}

const ElementSender& element_sender() {
    auto& c = cell();
    std::unique_lock lock(c.mutex);
    c.set_cv.wait(lock, [&] { return c.sender.has_value(); });
    return *c.sender;
}

}  // namespace orrely::capture
