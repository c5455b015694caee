// Search parameters are checked when read: anything unusable is absent.

export function searchNumber(v: string | null | undefined): number | undefined {
  if (v === null || v === undefined || v.trim() === "") return undefined;
  const n = Number(v);
  return Number.isFinite(n) ? n : undefined;
}

export function searchFlag(v: string | null | undefined): true | undefined {
  return v === "true" || v === "1" ? true : undefined;
}

export function searchText(v: string | null | undefined): string | undefined {
  return typeof v === "string" && v !== "" ? v : undefined;
}

export function searchRedirect(v: string | null | undefined): string | undefined {
  // "/\\host" is read by browsers as another site, like "//host".
  return typeof v === "string" && v.startsWith("/") && v[1] !== "/" && v[1] !== "\\" ? v : undefined;
}

export function searchMode(v: string | null | undefined): "up" | undefined {
  return v === "up" ? "up" : undefined;
}
