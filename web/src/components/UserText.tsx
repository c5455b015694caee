import { displayText } from "../lib/userText";

/**
 * A name or note that someone else chose: isolated from the text around it, so that its
 * direction cannot reorder what follows, without direction controls and cut to a card's length.
 */
export function UserText({ text, className }: { text: string | null | undefined; className?: string }) {
  return <bdi className={className ? `user-text ${className}` : "user-text"}>{displayText(text)}</bdi>;
}
