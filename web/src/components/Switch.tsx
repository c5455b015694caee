import type { ComponentProps } from "react";
import "./switch.css";

type SwitchProps = Omit<ComponentProps<"button">, "onChange" | "role" | "type" | "children"> & {
  checked: boolean;
  onChange: (next: boolean) => void;
};

/**
 * An on/off switch: a 44 × 24 pill, accent when on, with a white knob. It is a
 * button with the switch role, so assistive tools read its checked state.
 * Name it with aria-label or aria-labelledby.
 */
export function Switch({ checked, onChange, disabled, className, ...rest }: SwitchProps) {
  return (
    <button
      {...rest}
      type="button"
      role="switch"
      aria-checked={checked}
      disabled={disabled}
      className={className ? `switch ${className}` : "switch"}
      onClick={() => onChange(!checked)}
    >
      <span className="switch-knob" aria-hidden="true" />
    </button>
  );
}
