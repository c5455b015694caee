/** Circuits where the driver holds the record. */
export function circuitRecords(bests: { rank: number }[]): number {
  return bests.filter((b) => b.rank === 1).length;
}
