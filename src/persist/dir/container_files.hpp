// The objects a single-file store directory hands out: a writable file whose
// bytes enter the container as append records, and the token of a held lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "persist/dir/container.hpp"
#include "persist/dir/store_dir.hpp"

namespace marrowvine::persist::single_file {

// Bytes collect in memory and are logged as one append record per flush (at
// 1 MiB, `flush`, `sync`, `set_len` and destruction); only `sync` and
// `set_len` make them durable. One thread at a time.
class ContainerFile final : public dir::StoreFile {
 public:
    ContainerFile(std::shared_ptr<Container> container, std::string name, std::uint64_t position);
    // Logs what is pending (not synced); a failure is a warning event.
    ~ContainerFile() override;

    Io<std::size_t> write(std::string_view bytes) override;
    Io<void> flush() override;
    Io<void> sync() override;
    Io<void> set_len(std::uint64_t len) override;
    // Logs the pending bytes as an append at their offset; on failure they stay.
    Io<void> flush_pending();

 private:
    std::string name_;
    std::string pending_;
    std::shared_ptr<Container> container_;
    std::uint64_t position_;
};

// A held store lock of a single-file store; destroying it releases the lock
// (the writer lock writes a table first when records were logged since one).
class ContainerLock final : public dir::LockToken {
 public:
    ContainerLock(std::shared_ptr<Container> container, dir::LockKind kind)
        : container_(std::move(container)), kind_(kind) {}
    ~ContainerLock() override;

 private:
    std::shared_ptr<Container> container_;
    dir::LockKind kind_;
};

}  // namespace marrowvine::persist::single_file
