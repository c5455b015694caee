import "@fontsource-variable/inter";
import "@fontsource-variable/jetbrains-mono";
import "./styles.css";
import { entryCommands, entryFollowUps } from "./app/entryCommands";
import { startPageCode } from "./app/pageCode";
import { connectEarly } from "./lib/bridge";

// The page being opened needs its own code as much as the app's: fetch both at once rather than
// the page's only once the app's has run, and ask the program for the page's data meanwhile.
void import("./app/start");
startPageCode(window.location.pathname);
const { pathname, search } = window.location;
connectEarly(window, entryCommands(pathname, search), (answers) => entryFollowUps(pathname, search, answers));
