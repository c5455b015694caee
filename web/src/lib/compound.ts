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

/** Compounds that a game names with a word of its own (ACC's graphics page), as they read. */
const NAMES: Record<string, string> = {
  dry_compound: "Dry",
  wet_compound: "Wet",
};

/** The compound as the pages show it; the stored text is kept as the game sent it. Null for none. */
export function compoundName(compound: string | null | undefined): string | null {
  const name = compound?.trim() ?? "";
  if (!name) return null;
  return NAMES[name.toLowerCase()] ?? name;
}

export interface CompoundLook {
  letter: string;
  tone: CompoundTone;
}

/** The badge of a compound; null when there is none to show. */
export function compoundLook(compound: string | null | undefined): CompoundLook | null {
  const name = compoundName(compound);
  if (!name) return null;
  const tone = KNOWN[name.toLowerCase()] ?? "other";
  return { letter: [...name][0].toUpperCase(), tone };
}

/** "Soft · 3 laps old", or just the compound while its age is unknown. */
export function compoundTooltip(compound: string, age: number | null | undefined): string {
  const name = compoundName(compound) ?? compound;
  return typeof age === "number" && Number.isFinite(age) ? `${name} · ${age} laps old` : name;
}
