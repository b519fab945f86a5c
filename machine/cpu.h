// The processor as the program's identification probes see it: PUSH SP, SMSW and the FLAGS bits
// 12..14 behave as the configured processor's do; interrupts can be disabled and enabled.
#pragma once

#include <cstdint>

#include "machine/state_bytes.h"

#include "machine/config.h"

namespace pc98 {

class Cpu {
  public:
    void reset(CpuKind kind, uint16_t ss, uint16_t sp);
    uint16_t push_sp_pop() const;
    uint16_t smsw() const;
    uint16_t flags_roundtrip(uint16_t value) const;
    Cpu() = default;
    Cpu(const Cpu&) = delete; // the flag pointer must not be shared
    Cpu& operator=(const Cpu&) = delete;

    void cli() { *interrupts_ = false; }
    void sti() { *interrupts_ = true; }
    bool interrupts_enabled() const { return *interrupts_; }
    // Where the interrupt flag is kept: here, or in the hot state while this processor's machine
    // is the resident one (services.h). The flag moves with the call.
    void keep_interrupt_flag_in(bool* flag) {
        *flag = *interrupts_;
        interrupts_ = flag;
    }
    void keep_interrupt_flag_here() { keep_interrupt_flag_in(&own_interrupts_); }
    uint16_t ss() const { return ss_; }
    uint16_t sp() const { return sp_; }

    // For a host's machine states.
    void save_registers(StateBytes& out) const { registers(*this, out); }
    void load_registers(StateReader& in) { registers(*this, in); }

  private:
    CpuKind kind_ = CpuKind::v86;
    uint16_t ss_ = 0, sp_ = 0;
    bool own_interrupts_ = true;
    bool* interrupts_ = &own_interrupts_;

    // Every member above but where the flag is kept: a new member goes into this list too.
    template <class Self, class Visit> static void registers(Self& c, Visit& v) {
        v(c.kind_);
        v(c.ss_);
        v(c.sp_);
        v(*c.interrupts_);
    }
};

} // namespace pc98
