import { useEffect, useRef } from "react";
import { Button } from "../../components/ui";

/** A yes/no question over the page; nothing happens until the user answers. */
export function Confirm({
  question,
  action,
  onAnswer,
}: {
  question: string;
  action: string;
  onAnswer: (yes: boolean) => void;
}) {
  const cancel = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    cancel.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onAnswer(false);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onAnswer]);
  return (
    <div className="confirm-backdrop" onClick={() => onAnswer(false)}>
      <div
        className="panel panel-glow confirm"
        role="alertdialog"
        aria-modal="true"
        aria-label={question}
        onClick={(e) => e.stopPropagation()}
      >
        <p className="confirm-question">{question}</p>
        <div className="confirm-actions">
          <Button ref={cancel} onClick={() => onAnswer(false)}>
            Cancel
          </Button>
          <Button variant="danger" onClick={() => onAnswer(true)}>
            {action}
          </Button>
        </div>
      </div>
    </div>
  );
}
