import { useState } from "react";

/**
 * `value` while there is one; while it is null (being worked out again), the last one there was. Figures on
 * screen stay until their successors are ready instead of blinking out. A page keyed by its session starts
 * with nothing kept, so another session's figures never show.
 */
export function useKept<T>(value: T | null): T | null {
  const [kept, setKept] = useState<T | null>(value);
  if (value !== null && value !== kept) setKept(value);
  return value ?? kept;
}
