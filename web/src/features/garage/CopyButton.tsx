import { useEffect, useRef, useState, type ReactNode } from "react";
import { Check } from "lucide-react";
import { Button } from "../../components/ui";
import { copyText } from "../../lib/clipboard";

const COPIED_MS = 1500;
const COPY_FAILED = "Could not copy to the clipboard";

/** A button that copies a text and says so for a moment. */
export function CopyButton({
  text,
  children,
  title,
  className,
  iconOnly,
}: {
  text: () => string;
  children: ReactNode;
  title?: string;
  className?: string;
  iconOnly?: boolean;
}) {
  const [state, setState] = useState<"idle" | "copied" | string>("idle");
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);

  const copy = async () => {
    const next = (await copyText(text())) ? "copied" : COPY_FAILED;
    setState(next);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setState("idle"), COPIED_MS);
  };

  const label =
    state === "copied" ? (
      <>
        <Check size={14} /> {iconOnly ? null : "Copied"}
      </>
    ) : state === "idle" ? (
      children
    ) : iconOnly ? (
      children
    ) : (
      <span className="text-bad">{state}</span>
    );
  return (
    <Button
      variant={iconOnly ? "ghost" : undefined}
      className={className}
      title={state !== "idle" && state !== "copied" ? state : title}
      aria-label={iconOnly ? (state === "copied" ? "Copied" : title) : undefined}
      onClick={(e) => {
        e.stopPropagation();
        void copy();
      }}
    >
      {label}
    </Button>
  );
}
