export const NOT_SIGNED_IN = "Not signed in";

/** The text shown for a failure: the message of an error, otherwise the value as text. */
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === "string") return e;
  try {
    return JSON.stringify(e);
  } catch {
    return String(e);
  }
}
