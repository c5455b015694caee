// How a tyre compound is drawn: one letter in a ring coloured by compound.

export type CompoundTone = "soft" | "medium" | "hard" | "inter" | "wet" | "other";

const KNOWN: Record<string, CompoundTone> = {
  soft: "soft",
  medium: "medium",
  hard: "hard",
  inter: "inter",
  intermediate: "inter",
  wet: "wet",
};

export interface CompoundLook {
  letter: string;
  tone: CompoundTone;
}

/** The badge of a compound; null when there is none to show. */
export function compoundLook(compound: string | null | undefined): CompoundLook | null {
  const name = compound?.trim() ?? "";
  if (!name) return null;
  const tone = KNOWN[name.toLowerCase()] ?? "other";
  return { letter: [...name][0].toUpperCase(), tone };
}

/** "Soft · 3 laps old", or just the compound while its age is unknown. */
export function compoundTooltip(compound: string, age: number | null | undefined): string {
  return typeof age === "number" && Number.isFinite(age) ? `${compound} · ${age} laps old` : compound;
}
