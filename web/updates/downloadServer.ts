// Where "latest.json" and the installers lie. The local service serves a
// folder of its data directory here (backend/serve.sh --web); a release
// build sets VITE_DOWNLOAD_URL.
import { LocalDownloadUrl } from '../backend/local';

export const downloadServer: string = import.meta.env.VITE_DOWNLOAD_URL || LocalDownloadUrl;
