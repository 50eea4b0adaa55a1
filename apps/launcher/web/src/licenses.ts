// The two fonts' licence texts (their notice line and the SIL Open Font
// License 1.1), as their packages ship them; shown in the help dialog.
import press_start_2p from '@fontsource/press-start-2p/LICENSE';
import tiny5 from '@fontsource/tiny5/LICENSE';

export const font_licenses: { font: string; text: string }[] = [
    { font: 'Press Start 2P', text: press_start_2p },
    { font: 'Tiny5', text: tiny5 },
];
