import { useState } from "react";
import { QueryClientProvider } from "@tanstack/react-query";
import { RouterProvider, createBrowserRouter } from "react-router-dom";
import { createQueryClient } from "../lib/queries";
import { buildRoutes } from "./routes";

export function App() {
  const [qc] = useState(createQueryClient);
  const [router] = useState(() => createBrowserRouter(buildRoutes(qc)));
  return (
    <QueryClientProvider client={qc}>
      <RouterProvider router={router} />
    </QueryClientProvider>
  );
}
