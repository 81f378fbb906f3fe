import { render } from 'preact';
import { boot } from './env';
import { AppRoot } from './shell';
import { applyTheme, followSystemTheme, readTheme } from './theme';
import './styles.css';

applyTheme(readTheme());
followSystemTheme();
const booting = boot();
const root = document.getElementById('root');
if (root) render(<AppRoot boot={booting} />, root);
