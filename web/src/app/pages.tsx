import { useEffect } from "react";
import { Link, isRouteErrorResponse, useRouteError } from "react-router-dom";
import { ErrorPanel, PageHeader } from "../components/ui";
import { reportError } from "../lib/usage";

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
  return (
    <div style={{ padding: 24 }}>
      <ErrorPanel error={isRouteErrorResponse(error) ? `${error.status} ${error.statusText}` : error} />
    </div>
  );
}
