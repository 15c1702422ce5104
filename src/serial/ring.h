// The driver's 1024-byte rings. Head is the slot last written, tail the slot
// last taken; head == tail means empty, so one slot always stays free.
// Each position has one writer: the byte is stored before the head that
// makes it visible moves.
#pragma once

#include <cstdint>

#include "serial/com.h"

inline uint16_t ring_next(uint16_t pos, uint16_t end) {
    uint16_t next = static_cast<uint16_t>(pos + 1);
    return next >= end ? 0 : next;
}

// false when the ring is full (nothing stored).
inline bool ring_put(uint8_t* buf, uint16_t* head, uint16_t tail, uint16_t end, uint8_t byte) {
    uint16_t next = ring_next(*head, end);
    if (next == tail)
        return false;
    buf[next] = byte;
    *head = next;
    return true;
}

// -1 when the ring is empty, else the byte 0..255.
inline int16_t ring_get(const uint8_t* buf, uint16_t head, uint16_t* tail, uint16_t end) {
    if (head == *tail)
        return -1;
    uint16_t next = ring_next(*tail, end);
    int16_t byte = buf[next];
    *tail = next;
    return byte;
}

// Both rings empty, head and tail back at the first slot.
inline void com_reset_rings(SerialPort* port) {
    port->rx_head = port->rx_tail = 0;
    port->tx_head = port->tx_tail = 0;
    port->rx_end = kRingSize;
    port->tx_end = kRingSize;
}
