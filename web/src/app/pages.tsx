import { useEffect } from "react";
import { Link, isRouteErrorResponse, useRouteError } from "react-router-dom";
import { RotateCw } from "lucide-react";
import { Button, ErrorPanel, PageHeader } from "../components/ui";
import { reportError } from "../lib/usage";
import { reloadPage } from "../lib/bridge";
import { errorText } from "../lib/errors";

// How browsers and the bundler's preload helper word a page's code that could not be fetched.
const CODE_LOAD_FAILURE = /dynamically imported module|importing a module script failed|unable to preload css|error loading dynamically imported module/i;

/** True when the error is a page's code or style sheet that could not be loaded. */
export function isCodeLoadFailure(error: unknown): boolean {
  return CODE_LOAD_FAILURE.test(errorText(error));
}

export function NotFound() {
  return (
    <div className="centered" data-testid="not-found">
      <div className="eyebrow">404</div>
      <h1 className="big-heading">Off track</h1>
      <Link to="/" className="link">
        Back to the dashboard
      </Link>
    </div>
  );
}

/** A title and a short note: the profile route outside the program's windows, which belongs to the cloud's web app. */
export function Coming({ title }: { title: string }) {
  return (
    <div>
      <PageHeader title={title} />
      <p className="muted" data-testid="coming">
        coming
      </p>
    </div>
  );
}

/** A route that failed to load: reported, and shown without taking the layout down. */
export function RouteError() {
  const error = useRouteError();
  useEffect(() => {
    void reportError(error);
  }, [error]);
  if (isRouteErrorResponse(error) && error.status === 404) return <NotFound />;
  if (isCodeLoadFailure(error))
    return (
      <div className="page-load-error" data-testid="page-load-error" role="alert">
        <h1 className="page-title">This page could not be loaded</h1>
        <p className="body-text">Velomark may have stopped or been updated since this window opened.</p>
        <Button variant="primary" onClick={() => reloadPage()}>
          <RotateCw size={14} />
          Reload
        </Button>
      </div>
    );
  return (
    <div style={{ padding: 24 }}>
      <ErrorPanel error={isRouteErrorResponse(error) ? `${error.status} ${error.statusText}` : error} />
    </div>
  );
}
