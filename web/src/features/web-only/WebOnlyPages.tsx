// Pages of the hosted web app: here they only say what they are for and lead there.
import { useState } from "react";
import { Link, useParams, useSearchParams } from "react-router-dom";
import { ExternalLink } from "lucide-react";
import { Button, Logo, Panel } from "../../components/ui";
import { webLink } from "../../lib/cloud";
import { openUrl } from "../../lib/commands";
import { errorText } from "../../lib/errors";
import { searchRedirect } from "../../lib/search";
import { withSearch } from "../../lib/community";
import "../../components/community.css";

function Standalone({ title, text, webPath, back = "/" }: { title: string; text: string; webPath: string; back?: string }) {
  const [error, setError] = useState<string | null>(null);
  const open = async () => {
    setError(null);
    try {
      await openUrl(await webLink(webPath));
    } catch (e) {
      setError(errorText(e));
    }
  };
  return (
    <div className="cm-standalone" data-testid="web-only">
      <Panel className="cm-standalone-card">
        <Logo size={36} />
        <h1 className="page-title">{title}</h1>
        <p className="muted">{text}</p>
        <div className="cm-actions">
          <Button variant="primary" onClick={() => void open()} data-testid="open-web">
            <ExternalLink size={14} /> Open the Velomark web app
          </Button>
          <Link to={back} className="btn">
            Back to Velomark
          </Link>
        </div>
        {error ? (
          <p className="cm-error" role="alert">
            {error}
          </p>
        ) : null}
      </Panel>
    </div>
  );
}

export function JoinPage() {
  const { code = "" } = useParams();
  return (
    <Standalone
      title="League invite"
      text="This link invites you to a private league. Open it in the Velomark web app to join, or paste it under Leagues in Velomark."
      webPath={`/join/${encodeURIComponent(code)}`}
      back="/leagues"
    />
  );
}

export function LoginPage() {
  const [search] = useSearchParams();
  const redirect = searchRedirect(search.get("redirect"));
  return (
    <Standalone
      title="Sign in"
      text="Signing in with e-mail happens in the Velomark web app. In Velomark, link your account under Settings › Cloud sync."
      webPath={withSearch("/login", [["redirect", redirect]])}
      back={redirect ?? "/"}
    />
  );
}

export function DevicePage() {
  return (
    <Standalone
      title="Device approval"
      text="Approving a Velomark installation for your account happens in the Velomark web app, signed in, with the code Velomark shows."
      webPath="/device"
    />
  );
}

export function ForgotPasswordPage() {
  return <Standalone title="Reset password" text="Ask for a password reset e-mail in the Velomark web app." webPath="/forgot-password" />;
}

export function ResetPasswordPage() {
  return (
    <Standalone
      title="New password"
      text="Choose a new password in the Velomark web app, from the link in your reset e-mail."
      webPath="/reset-password"
    />
  );
}
