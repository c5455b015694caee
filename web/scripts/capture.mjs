// The program's packet capture files (.xvcap): "XVCAP001", then per packet a u32 LE length,
// a u32 LE count of milliseconds since the capture began, and the packet's bytes.

/** The packets of a capture's bytes, in order; a cut-off last record is left out. */
export function* capturePackets(buf, name = "the file") {
  if (buf.subarray(0, 8).toString("latin1") !== "XVCAP001") throw new Error(`${name} is not a packet capture`);
  let o = 8;
  while (o + 8 <= buf.length) {
    const end = o + 8 + buf.readUInt32LE(o);
    if (end > buf.length) break;
    yield buf.subarray(o + 8, end);
    o = end;
  }
}
